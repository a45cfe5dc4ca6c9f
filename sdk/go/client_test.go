//go:build windows

package client

// A Windows test program, run from the folder that holds sorvi-client.dll,
// Sorvi.exe and a registered simulated key, given the key's password:
//
//	sorvi-client-go-tests.exe -password=PASSWORD
//
// Elsewhere (go test in a tree that vendors this package) the tests that
// need them are skipped.

import (
	"errors"
	"flag"
	"fmt"
	"os"
	"path/filepath"
	"runtime"
	"strings"
	"sync"
	"syscall"
	"testing"
	"time"
	"unicode/utf16"
	"unsafe"
)

var keyPassword = flag.String("password", "", "the simulated key's password")

func besideTest(t *testing.T, name string) string {
	self, err := os.Executable()
	if err != nil {
		t.Fatal(err)
	}
	return filepath.Join(filepath.Dir(self), name)
}

func loaded(t *testing.T) *Client {
	dll := besideTest(t, "sorvi-client.dll")
	if _, err := os.Stat(dll); err != nil {
		t.Skip("no sorvi-client.dll beside the test:", err)
	}
	c, err := Load(dll)
	if err != nil {
		t.Fatal(err)
	}
	return c
}

func password(t *testing.T) string {
	if *keyPassword == "" {
		t.Skip("no -password")
	}
	return *keyPassword
}

// Run, again when Wine refused Sorvi.exe a start (ERROR_INTERNAL_ERROR), as
// it now and then does when many start at once, before any of Sorvi's code.
func runStarted(t *testing.T, c *Client, q Request) Result {
	for attempt := 0; ; attempt++ {
		r, err := c.Run(q)
		if err != nil {
			t.Fatal(err)
		}
		if r.Outcome != StartFailed || r.SystemError != 1359 || attempt == 4 {
			return r
		}
		time.Sleep(200 * time.Millisecond)
	}
}

func TestLoadSaysWhyItCannot(t *testing.T) {
	system := os.Getenv("SystemRoot")
	otherBitness := filepath.Join(system, "SysWOW64", "kernel32.dll")
	if unsafe.Sizeof(uintptr(0)) == 4 {
		otherBitness = filepath.Join(system, "Sysnative", "kernel32.dll")
	}
	for _, c := range []struct {
		name, path string
		code       error // nil: none of the system's
		says       string
	}{
		{"missing", besideTest(t, "no-such.dll"), syscall.ERROR_MOD_NOT_FOUND, "cannot load"},
		{"other bitness", otherBitness, errorBadExeFormat, "the other bitness"},
		{"without the exports", filepath.Join(system, "System32", "kernel32.dll"),
			syscall.ERROR_PROC_NOT_FOUND, "has no export SorviRun"},
		// Beside this program, where the search path finds it first.
		{"relative", "sorvi-client.dll", nil, "not a full path"},
	} {
		t.Run(c.name, func(t *testing.T) {
			if _, err := os.Stat(c.path); c.path == otherBitness && err != nil {
				t.Skip("a system of one bitness:", err)
			}
			loaded, err := Load(c.path)
			switch {
			case err == nil:
				t.Fatalf("loaded: %v", loaded)
			case !strings.Contains(err.Error(), c.path) || !strings.Contains(err.Error(), c.says):
				t.Errorf("%q names no %q or says no %q", err, c.path, c.says)
			case c.code != nil && !errors.Is(err, c.code):
				t.Errorf("%q is not %d", err, c.code)
			}
		})
	}
}

// A text the DLL would see cut or changed never reaches it: nothing is
// loaded, and a request that got as far as the call would fail there.
func TestRunRefusesWhatTheDllWouldSeeChanged(t *testing.T) {
	c := &Client{}
	testHookBeforeCall = func() { t.Error("sent to the DLL") }
	defer func() { testHookBeforeCall = nil }()
	const secret = "pass-word"
	for _, r := range []struct {
		name string
		q    Request
		says string
	}{
		// The DLL would send the password up to the zero, which the key
		// may well take.
		{"zero in the password", Request{Command: "valid", Password: secret + "\x00more"},
			"password holds a zero"},
		{"zero in the command", Request{Command: "check\x00"}, "command holds a zero"},
		{"zero in the auth input", Request{Command: "auth", AuthInput: "a\x00b"},
			"auth input holds a zero"},
		{"zero in the path", Request{Command: "check", SorviPath: `C:\Sorvi.exe` + "\x00.txt"},
			"path holds a zero"},
		{"password not UTF-8", Request{Command: "valid", Password: secret + "\xff"},
			"password is not valid UTF-8"},
		{"timeout below zero", Request{Command: "check", Timeout: -time.Nanosecond}, "below zero"},
		{"timeout too long", Request{Command: "check", Timeout: (1 << 32) * time.Millisecond},
			"more than the DLL takes"},
	} {
		t.Run(r.name, func(t *testing.T) {
			_, err := c.Run(r.q)
			if err == nil || !strings.Contains(err.Error(), r.says) ||
				strings.Contains(err.Error(), secret) {
				t.Errorf("%v, not an error that says %q and not the password", err, r.says)
			}
		})
	}
}

// 0 is the DLL's default, 30 s: a timeout under a millisecond must not
// become it.
func TestTimeoutInWholeMillisecondsRoundedUp(t *testing.T) {
	for _, c := range []struct {
		timeout time.Duration
		ms      uint32
	}{
		{0, 0}, {time.Nanosecond, 1}, {time.Millisecond, 1}, {1500 * time.Microsecond, 2},
		{(1<<32 - 1) * time.Millisecond, 1<<32 - 1},
	} {
		if raw, err := (&Request{Timeout: c.timeout}).raw(); err != nil || raw.timeoutMs != c.ms {
			t.Errorf("%v: %v, %v, not %d ms", c.timeout, raw, err, c.ms)
		}
	}
}

// Each field of Request where the DLL reads it: each request gets an
// outcome it would not get with the field unset.
func TestRequestFieldsReachTheDll(t *testing.T) {
	c := loaded(t)
	pwd := password(t)
	for _, r := range []struct {
		name  string
		q     Request
		check func(Result) bool
	}{
		{"empty auth input", Request{Command: "auth", Password: pwd},
			func(r Result) bool { return r.Outcome == EmptyAuthInput }},
		{"empty auth input allowed", Request{Command: "auth", Password: pwd, AllowEmptyAuthInput: true},
			func(r Result) bool { return r.Outcome == Answered && r.Suc && r.Auth != nil }},
		{"block too small", Request{Command: "auth", Password: pwd, AuthInput: "0123456789", BlockSize: 10},
			func(r Result) bool {
				return r.Outcome == InvalidRequest && r.Detail != nil &&
					strings.Contains(*r.Detail, "block of 10")
			}},
		{"Sorvi.exe path", Request{Command: "check", SorviPath: besideTest(t, "no-such-Sorvi.exe")},
			func(r Result) bool {
				return r.Outcome != Answered && (r.Detail != nil || r.SystemError != 0)
			}},
	} {
		t.Run(r.name, func(t *testing.T) {
			if got := runStarted(t, c, r.q); !r.check(got) {
				t.Errorf("%+v", got)
			}
		})
	}
}

// Requests from many goroutines at once, all made, then a collection and
// new texts of the same sizes, then all sent: a text that only an integer
// still named would be freed and overwritten by the time the DLL reads it,
// and the request would be answered as another. A request whose texts were
// kept as integers fails so every time on x86.
func TestTextsOutliveTheCollector(t *testing.T) {
	c := loaded(t)
	q := Request{Command: "auth", Password: password(t), AuthInput: "data to sign",
		SorviPath: besideTest(t, "Sorvi.exe")}
	want := runStarted(t, c, q)
	if want.Outcome != Answered || !want.Suc || want.Auth == nil {
		t.Fatalf("%+v", want)
	}
	const count = 50
	results := make([]Result, count)
	start := make(chan struct{})
	var made, sent sync.WaitGroup
	made.Add(count)
	testHookBeforeCall = func() { made.Done(); <-start }
	for i := range results {
		sent.Add(1)
		go func(i int) {
			defer sent.Done()
			results[i], _ = c.Run(q)
		}(i)
	}
	made.Wait()
	testHookBeforeCall = nil
	runtime.GC()
	var scribbles [][]uint16
	for i := 0; i < 4*count; i++ {
		for _, text := range []string{q.Command, q.Password, q.AuthInput, q.SorviPath} {
			scribble := make([]uint16, len(utf16.Encode([]rune(text)))+1)
			for j := range scribble {
				scribble[j] = 0xFFFF
			}
			scribbles = append(scribbles, scribble)
		}
	}
	close(start)
	sent.Wait()
	runtime.KeepAlive(scribbles)
	for i, got := range results {
		if got.Outcome == StartFailed && got.SystemError == 1359 {
			got = runStarted(t, c, q)
		}
		if got.Outcome != Answered || !got.Suc || got.Auth == nil || *got.Auth != *want.Auth {
			t.Errorf("request %d: %+v", i, got)
		}
	}
}

// The outcomes this package names are those the DLL has a text for, and its
// version's number and text agree.
func TestOutcomesAndVersionAreTheDlls(t *testing.T) {
	c := loaded(t)
	unknown := c.OutcomeText(-1)
	for o := Outcome(0); o < 64; o++ {
		named := !strings.HasPrefix(o.String(), "Outcome(")
		if text := c.OutcomeText(o); named != (text != unknown) {
			t.Errorf("%d: the DLL's text %q, this package's name %s", int32(o), text, o)
		}
	}
	number, text := c.Version()
	if want := fmt.Sprintf("%d.%d.%d", number/10000, number/100%100, number%100); text != want {
		t.Errorf("version %d, %q, not %q", number, text, want)
	}
}

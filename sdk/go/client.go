//go:build windows

// Package client makes requests of Sorvi.exe through sorvi-client.dll, with
// Go's standard library alone: no cgo and no C compiler, for 64-bit
// (GOARCH=amd64) and 32-bit (GOARCH=386) programs, each with the DLL of its
// own bitness.
//
// Load the DLL once, by its full path, and share the Client among
// goroutines. Each Run is one request; its Result holds copies of what the
// DLL handed back, which Run frees before it returns.
//
//	c, err := client.Load(dllPath)
//	if err != nil {
//		return err // no DLL there, one of the other bitness, or not sorvi-client.dll
//	}
//	r, err := c.Run(client.Request{Command: "auth", Password: password, AuthInput: "data to sign"})
//	if err != nil {
//		return err // refused before the DLL saw it
//	}
//	if r.Outcome == client.Answered && r.Suc {
//		signature = *r.Auth
//	}
package client

import (
	"errors"
	"fmt"
	"math"
	"path/filepath"
	"runtime"
	"strings"
	"syscall"
	"time"
	"unicode/utf16"
	"unicode/utf8"
	"unsafe"
)

// Client is a loaded sorvi-client.dll. It is safe for use by many
// goroutines at once, and the DLL stays loaded until the process ends.
type Client struct {
	run, freeResult, outcomeText, version *syscall.Proc
}

// Load loads sorvi-client.dll from dllPath, a full path: a bare name would
// be looked for along Windows' DLL search path, the working folder among it.
// The error names the path and says why it could not be used: no such file,
// a DLL of the other bitness, or one without sorvi-client.dll's exports (one
// older than this package, say). It unwraps to the system's error code
// where there is one: syscall.ERROR_MOD_NOT_FOUND, syscall.Errno(193)
// (ERROR_BAD_EXE_FORMAT), syscall.ERROR_PROC_NOT_FOUND.
func Load(dllPath string) (*Client, error) {
	if !filepath.IsAbs(dllPath) {
		return nil, fmt.Errorf("sorvi-client: %q is not a full path, and a DLL named by a "+
			"relative one is looked for along Windows' search path, the working folder among it",
			dllPath)
	}
	dll, err := syscall.LoadDLL(dllPath)
	if err != nil {
		return nil, loadFailure(dllPath, err)
	}
	c := &Client{}
	for _, export := range []struct {
		proc **syscall.Proc
		name string
	}{
		{&c.run, "SorviRun"},
		{&c.freeResult, "SorviFreeResult"},
		{&c.outcomeText, "SorviOutcomeText"},
		{&c.version, "SorviClientVersion"},
	} {
		if *export.proc, err = dll.FindProc(export.name); err != nil {
			dll.Release()
			return nil, &loadError{
				text: fmt.Sprintf("sorvi-client: %s has no export %s: not sorvi-client.dll, "+
					"or one of an older release", dllPath, export.name),
				code: systemCode(err),
			}
		}
	}
	return c, nil
}

// loadError keeps the system's code beneath a text of its own, since the
// system's text for some codes is a template ("%1 is not a valid Win32
// application.").
type loadError struct {
	text string
	code error
}

func (e *loadError) Error() string { return e.text }
func (e *loadError) Unwrap() error { return e.code }

func systemCode(err error) error {
	var dllErr *syscall.DLLError
	if errors.As(err, &dllErr) {
		return dllErr.Err
	}
	return err
}

// The system's code for a file that is no DLL of this program's bitness,
// which package syscall does not name.
const errorBadExeFormat syscall.Errno = 193

func loadFailure(dllPath string, err error) error {
	code := systemCode(err)
	text := fmt.Sprintf("sorvi-client: cannot load %s: %v", dllPath, code)
	if errors.Is(code, errorBadExeFormat) {
		text = fmt.Sprintf("sorvi-client: cannot load %s: it is no DLL for a %d-bit program "+
			"(sorvi-client.dll of the other bitness?)", dllPath, 8*unsafe.Sizeof(uintptr(0)))
	}
	return &loadError{text: text, code: code}
}

// Request is one request of Sorvi.exe: SorviRequest of sorvi_client.h. An
// empty text is none, as the header's NULL.
type Request struct {
	Command   string // "check", "valid", "hello" or "auth"
	Password  string // the key's password, sent as pwd=
	AuthInput string // the data auth signs; read for auth only
	// Sorvi signs an empty input as any other, so an input the parent forgot
	// looks signed: auth with an empty AuthInput is refused unless this is set.
	AllowEmptyAuthInput bool
	SorviPath           string        // Sorvi.exe's path; "": the one the DLL finds itself
	BlockSize           uint32        // bytes, the auth input and its zero among them; 0: the DLL's default
	Timeout             time.Duration // rounded up to whole milliseconds; 0: the DLL's default
}

// Result is what became of a request: SorviResult of sorvi_client.h, its
// texts and document copied out of the DLL's memory.
type Result struct {
	Outcome     Outcome
	ExitCode    uint32        // Sorvi.exe's, when it ended
	SystemError syscall.Errno // for StartFailed and BlockFailed
	Elevated    bool          // started through the elevation prompt
	Suc         bool          // the document's "suc", when answered
	// The document's bytes as Sorvi wrote them (UTF-8, its final LF
	// included), up to the first zero; nil when there is no document.
	Document []byte
	// The document's members, nil when absent. A lone surrogate in the
	// DLL's UTF-16 becomes U+FFFD.
	Msg, Nsrsh, Nsrmc, Swjg, Hello, Auth *string
	Detail                               *string // what went wrong, in English
}

// Run makes one request and returns its result, whatever the outcome. The
// error is for a request refused before the DLL saw it: a text holding a
// zero character (the DLL would see it cut there) or not valid UTF-8, or a
// timeout below zero or beyond what the DLL takes.
func (c *Client) Run(q Request) (Result, error) {
	raw, err := q.raw()
	if err != nil {
		return Result{}, err
	}
	var r rawResult
	r.size = uint32(unsafe.Sizeof(r))
	if testHookBeforeCall != nil {
		testHookBeforeCall()
	}
	// Each pointer becomes an integer only inside the call's own argument
	// list, which keeps what it points to alive until the call returns.
	c.run.Call(uintptr(unsafe.Pointer(raw)), uintptr(unsafe.Pointer(&r)))
	runtime.KeepAlive(raw)
	defer func() { c.freeResult.Call(uintptr(unsafe.Pointer(&r))) }()
	return r.copied(), nil
}

// Version gives the DLL's release as a number to compare (major * 10000 +
// minor * 100 + patch: 10203 for 1.2.3) and as a text ("1.2.3").
func (c *Client) Version() (number uint32, text string) {
	var p *uint16
	n, _, _ := c.version.Call(uintptr(unsafe.Pointer(&p)))
	return uint32(n), wide(p)
}

// OutcomeText gives the DLL's English text for an outcome, an unknown one
// too.
func (c *Client) OutcomeText(o Outcome) string {
	p, _, _ := c.outcomeText.Call(uintptr(o))
	// The DLL's own text, never Go's memory: read through the integer's
	// storage, which go vet accepts, where a conversion of the integer
	// itself is flagged.
	return wide(*(**uint16)(unsafe.Pointer(&p)))
}

// Called in Run between making the request's texts and sending them; a test
// runs the collector there.
var testHookBeforeCall func()

// rawRequest and rawResult mirror the C structures field for field: Go
// aligns uint32, int32 and pointers as C does on both bitnesses, which
// Layout lets a test hold against the header. Every pointer stays a typed
// pointer, so the collector keeps what it points to; one kept as an integer
// is freed under the DLL's feet.
type rawRequest struct {
	size      uint32
	flags     uint32
	command   *uint16
	password  *uint16
	authInput *uint16
	sorviPath *uint16
	blockSize uint32
	timeoutMs uint32
}

const flagAllowEmptyAuthInput = 0x1

// The pointers of a result point into the DLL's memory, never Go's.
type rawResult struct {
	size           uint32
	outcome        int32
	exitCode       uint32
	systemError    uint32
	elevated       uint32
	suc            int32
	document       *byte
	documentLength uint32
	msg            *uint16
	nsrsh          *uint16
	nsrmc          *uint16
	swjg           *uint16
	hello          *uint16
	auth           *uint16
	detail         *uint16
	storage        unsafe.Pointer
}

func (q *Request) raw() (*rawRequest, error) {
	raw := &rawRequest{blockSize: q.BlockSize}
	raw.size = uint32(unsafe.Sizeof(*raw))
	if q.AllowEmptyAuthInput {
		raw.flags |= flagAllowEmptyAuthInput
	}
	for _, t := range []struct {
		field string
		text  string
		to    **uint16
	}{
		{"command", q.Command, &raw.command},
		{"password", q.Password, &raw.password},
		{"auth input", q.AuthInput, &raw.authInput},
		{"Sorvi.exe path", q.SorviPath, &raw.sorviPath},
	} {
		var err error
		if *t.to, err = utf16Text(t.field, t.text); err != nil {
			return nil, err
		}
	}
	if q.Timeout < 0 {
		return nil, fmt.Errorf("sorvi-client: the request's timeout %v is below zero", q.Timeout)
	}
	ms := q.Timeout / time.Millisecond
	if q.Timeout%time.Millisecond != 0 {
		ms++
	}
	if ms > math.MaxUint32 {
		return nil, fmt.Errorf("sorvi-client: the request's timeout %v is more than the "+
			"DLL takes, %d ms", q.Timeout, uint32(math.MaxUint32))
	}
	raw.timeoutMs = uint32(ms)
	return raw, nil
}

// A text as the DLL reads it, UTF-16 ended by a zero; nil for "". The texts
// are never quoted in an error: the password is among them.
func utf16Text(field, text string) (*uint16, error) {
	if text == "" {
		return nil, nil
	}
	if strings.IndexByte(text, 0) >= 0 {
		return nil, fmt.Errorf("sorvi-client: the request's %s holds a zero character, "+
			"where the DLL would take it to end", field)
	}
	if !utf8.ValidString(text) {
		return nil, fmt.Errorf("sorvi-client: the request's %s is not valid UTF-8", field)
	}
	return &utf16.Encode([]rune(text + "\x00"))[0], nil
}

func (r *rawResult) copied() Result {
	res := Result{
		Outcome:     Outcome(r.outcome),
		ExitCode:    r.exitCode,
		SystemError: syscall.Errno(r.systemError),
		Elevated:    r.elevated != 0,
		Suc:         r.suc != 0,
		Msg:         member(r.msg),
		Nsrsh:       member(r.nsrsh),
		Nsrmc:       member(r.nsrmc),
		Swjg:        member(r.swjg),
		Hello:       member(r.hello),
		Auth:        member(r.auth),
		Detail:      member(r.detail),
	}
	if r.document != nil {
		res.Document = append(make([]byte, 0, r.documentLength),
			unsafe.Slice(r.document, r.documentLength)...)
	}
	return res
}

func member(text *uint16) *string {
	if text == nil {
		return nil
	}
	s := wide(text)
	return &s
}

// A text of the DLL's, ended by a zero; "" for nil.
func wide(text *uint16) string {
	if text == nil {
		return ""
	}
	length := 0
	for *(*uint16)(unsafe.Add(unsafe.Pointer(text), 2*length)) != 0 {
		length++
	}
	return string(utf16.Decode(unsafe.Slice(text, length)))
}

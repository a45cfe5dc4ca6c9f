// Command sorvi-parent-go is a parent in Go: it reaches sorvi-client.dll
// through the package the release ships in sdk/go, and prints each result
// in the form the MSVC-built C parent prints it, for a test to compare byte
// for byte.
//
//	sorvi-parent-go layout
//	sorvi-parent-go run TIMEOUT_MS COMMAND [PASSWORD [INPUT]]
//	sorvi-parent-go concurrent N TIMEOUT_MS COMMAND [PASSWORD [INPUT]]
//
// concurrent makes the request N times at once, from N goroutines that all
// start together, and prints the N results in order. The DLL is the one
// beside this program; when it cannot be loaded, this program says why and
// ends with 1.
package main

import (
	"bytes"
	"fmt"
	"os"
	"path/filepath"
	"strconv"
	"sync"
	"time"

	"sorvi/client"
)

func boolNumber(b bool) int {
	if b {
		return 1
	}
	return 0
}

func printResult(out *bytes.Buffer, r *client.Result) {
	fmt.Fprintf(out, "outcome %d\nexitCode %d\nsystemError %d\nelevated %d\nsuc %d\n",
		r.Outcome, r.ExitCode, r.SystemError, boolNumber(r.Elevated), boolNumber(r.Suc))
	for _, m := range []struct {
		name string
		text *string
	}{
		{"msg", r.Msg}, {"nsrsh", r.Nsrsh}, {"nsrmc", r.Nsrmc}, {"swjg", r.Swjg},
		{"hello", r.Hello}, {"auth", r.Auth}, {"detail", r.Detail},
	} {
		if m.text != nil {
			fmt.Fprintf(out, "%s %s\n", m.name, *m.text)
		}
	}
	if r.Document != nil {
		fmt.Fprintf(out, "document %d\n", len(r.Document))
		out.Write(r.Document)
	}
}

// A request of args, COMMAND [PASSWORD [INPUT]].
func newRequest(timeoutMs uint32, args []string) client.Request {
	q := client.Request{Command: args[0], Timeout: time.Duration(timeoutMs) * time.Millisecond}
	if len(args) > 1 {
		q.Password = args[1]
	}
	if len(args) > 2 {
		q.AuthInput = args[2]
	}
	return q
}

// Makes the request and prints its result.
func send(c *client.Client, q client.Request) []byte {
	r, err := c.Run(q)
	if err != nil {
		usage(err.Error())
	}
	var out bytes.Buffer
	printResult(&out, &r)
	return out.Bytes()
}

func concurrent(c *client.Client, count int, q client.Request) []byte {
	results := make([][]byte, count)
	start := make(chan struct{})
	var sent sync.WaitGroup
	for i := range results {
		sent.Add(1)
		go func(i int) {
			defer sent.Done()
			<-start
			results[i] = send(c, q)
		}(i)
	}
	close(start)
	sent.Wait()
	return bytes.Join(results, nil)
}

func usage(problem string) {
	fmt.Fprintf(os.Stderr, "sorvi-parent-go: %s\n"+
		"usage: sorvi-parent-go layout\n"+
		"       sorvi-parent-go run TIMEOUT_MS COMMAND [PASSWORD [INPUT]]\n"+
		"       sorvi-parent-go concurrent N TIMEOUT_MS COMMAND [PASSWORD [INPUT]]\n", problem)
	os.Exit(2)
}

func number(text string) uint32 {
	n, err := strconv.ParseUint(text, 10, 32)
	if err != nil {
		usage(err.Error())
	}
	return uint32(n)
}

// TIMEOUT_MS COMMAND [PASSWORD [INPUT]]
func requestArgs(args []string) client.Request {
	if len(args) < 2 || len(args) > 4 {
		usage("a timeout, a command and at most a password and an input wanted")
	}
	return newRequest(number(args[0]), args[1:])
}

// The DLL by its full path, as it stands beside this program, never one
// the search path finds first.
func load() *client.Client {
	self, err := os.Executable()
	if err == nil {
		var c *client.Client
		if c, err = client.Load(filepath.Join(filepath.Dir(self), "sorvi-client.dll")); err == nil {
			return c
		}
	}
	fmt.Fprintf(os.Stderr, "sorvi-parent-go: %v\n", err)
	os.Exit(1)
	return nil
}

func main() {
	args := os.Args[1:]
	if len(args) == 0 {
		usage("no command")
	}
	c := load()
	var out []byte
	switch args[0] {
	case "layout":
		out = []byte(client.Layout())
	case "run":
		out = send(c, requestArgs(args[1:]))
	case "concurrent":
		if len(args) < 2 {
			usage("concurrent wants a count")
		}
		count := int(number(args[1]))
		out = concurrent(c, count, requestArgs(args[2:]))
	default:
		usage("unknown command " + strconv.Quote(args[0]))
	}
	if _, err := os.Stdout.Write(out); err != nil {
		os.Exit(1)
	}
}

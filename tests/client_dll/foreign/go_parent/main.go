// Command sorvi-parent-go is a parent in Go: it reaches sorvi-client.dll
// through package syscall alone, with no cgo, and prints each result in
// the form the MSVC-built C parent prints it, for a test to compare byte
// for byte.
//
//	sorvi-parent-go layout
//	sorvi-parent-go run TIMEOUT_MS COMMAND [PASSWORD [INPUT]]
//	sorvi-parent-go concurrent N TIMEOUT_MS COMMAND [PASSWORD [INPUT]]
//
// concurrent makes the request N times at once, from N goroutines, with a
// collection between making the requests and sending them, and prints the
// N results in order.
package main

import (
	"bytes"
	"fmt"
	"os"
	"path/filepath"
	"runtime"
	"strconv"
	"sync"
	"syscall"
	"unicode/utf16"
	"unsafe"
)

// sorviRequest and sorviResult mirror the C structures field for field:
// Go aligns uint32, int32 and pointers as C does on both bitnesses, which
// the layout command lets a test hold against the header. Every pointer
// stays a typed pointer, so the collector keeps what it points to; one
// kept as an integer is freed under the DLL's feet.
type sorviRequest struct {
	size      uint32
	flags     uint32
	command   *uint16
	password  *uint16
	authInput *uint16
	sorviPath *uint16
	blockSize uint32
	timeoutMs uint32
}

// The pointers of a result point into the DLL's memory, never Go's.
type sorviResult struct {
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

var (
	dll        = syscall.NewLazyDLL(besideProgram("sorvi-client.dll"))
	sorviRun   = dll.NewProc("SorviRun")
	freeResult = dll.NewProc("SorviFreeResult")
)

// The DLL by its full path, as it stands beside this program, never one
// the search path finds first.
func besideProgram(name string) string {
	self, err := os.Executable()
	if err != nil {
		return name
	}
	return filepath.Join(filepath.Dir(self), name)
}

func layout() []byte {
	var out bytes.Buffer
	var q sorviRequest
	var r sorviResult
	fmt.Fprintf(&out, "SorviRequest %d\n", unsafe.Sizeof(q))
	for _, f := range []struct {
		name   string
		offset uintptr
	}{
		{"size", unsafe.Offsetof(q.size)},
		{"flags", unsafe.Offsetof(q.flags)},
		{"command", unsafe.Offsetof(q.command)},
		{"password", unsafe.Offsetof(q.password)},
		{"authInput", unsafe.Offsetof(q.authInput)},
		{"sorviPath", unsafe.Offsetof(q.sorviPath)},
		{"blockSize", unsafe.Offsetof(q.blockSize)},
		{"timeoutMs", unsafe.Offsetof(q.timeoutMs)},
	} {
		fmt.Fprintf(&out, " %s %d\n", f.name, f.offset)
	}
	fmt.Fprintf(&out, "SorviResult %d\n", unsafe.Sizeof(r))
	for _, f := range []struct {
		name   string
		offset uintptr
	}{
		{"size", unsafe.Offsetof(r.size)},
		{"outcome", unsafe.Offsetof(r.outcome)},
		{"exitCode", unsafe.Offsetof(r.exitCode)},
		{"systemError", unsafe.Offsetof(r.systemError)},
		{"elevated", unsafe.Offsetof(r.elevated)},
		{"suc", unsafe.Offsetof(r.suc)},
		{"document", unsafe.Offsetof(r.document)},
		{"documentLength", unsafe.Offsetof(r.documentLength)},
		{"msg", unsafe.Offsetof(r.msg)},
		{"nsrsh", unsafe.Offsetof(r.nsrsh)},
		{"nsrmc", unsafe.Offsetof(r.nsrmc)},
		{"swjg", unsafe.Offsetof(r.swjg)},
		{"hello", unsafe.Offsetof(r.hello)},
		{"auth", unsafe.Offsetof(r.auth)},
		{"detail", unsafe.Offsetof(r.detail)},
		{"storage", unsafe.Offsetof(r.storage)},
	} {
		fmt.Fprintf(&out, " %s %d\n", f.name, f.offset)
	}
	return out.Bytes()
}

// A text of the DLL's, ended by a zero; a lone surrogate becomes U+FFFD.
func wide(text *uint16) string {
	length := 0
	for *(*uint16)(unsafe.Add(unsafe.Pointer(text), length*2)) != 0 {
		length++
	}
	return string(utf16.Decode(unsafe.Slice(text, length)))
}

func printResult(out *bytes.Buffer, r *sorviResult) {
	fmt.Fprintf(out, "outcome %d\nexitCode %d\nsystemError %d\nelevated %d\nsuc %d\n",
		r.outcome, r.exitCode, r.systemError, r.elevated, r.suc)
	for _, m := range []struct {
		name string
		text *uint16
	}{
		{"msg", r.msg}, {"nsrsh", r.nsrsh}, {"nsrmc", r.nsrmc}, {"swjg", r.swjg},
		{"hello", r.hello}, {"auth", r.auth}, {"detail", r.detail},
	} {
		if m.text != nil {
			fmt.Fprintf(out, "%s %s\n", m.name, wide(m.text))
		}
	}
	if r.document != nil {
		fmt.Fprintf(out, "document %d\n", r.documentLength)
		out.Write(unsafe.Slice(r.document, r.documentLength))
	}
}

func utf16Pointer(text string) *uint16 {
	p, err := syscall.UTF16PtrFromString(text)
	if err != nil {
		usage(err.Error())
	}
	return p
}

// A request of args, COMMAND [PASSWORD [INPUT]].
func newRequest(timeoutMs uint32, args []string) *sorviRequest {
	q := &sorviRequest{timeoutMs: timeoutMs, command: utf16Pointer(args[0])}
	q.size = uint32(unsafe.Sizeof(*q))
	if len(args) > 1 {
		q.password = utf16Pointer(args[1])
	}
	if len(args) > 2 {
		q.authInput = utf16Pointer(args[2])
	}
	return q
}

// Makes the request and prints its result.
func send(q *sorviRequest) []byte {
	r := &sorviResult{}
	r.size = uint32(unsafe.Sizeof(*r))
	sorviRun.Call(uintptr(unsafe.Pointer(q)), uintptr(unsafe.Pointer(r)))
	runtime.KeepAlive(q)
	var out bytes.Buffer
	printResult(&out, r)
	freeResult.Call(uintptr(unsafe.Pointer(r)))
	runtime.KeepAlive(r)
	return out.Bytes()
}

func run(timeoutMs uint32, args []string) []byte { return send(newRequest(timeoutMs, args)) }

// Texts of the sizes of args, filled with U+FFFF; kept until the end, so
// the memory they take is not handed out again.
var scribbles [][]uint16

func scribble(count int, args []string) {
	for i := 0; i < count; i++ {
		for _, arg := range args {
			text := make([]uint16, len(utf16.Encode([]rune(arg)))+1)
			for j := range text {
				text[j] = 0xFFFF
			}
			scribbles = append(scribbles, text)
		}
	}
}

// count goroutines each make their request, and all wait; then a
// collection, and new texts of the same sizes, come before any request is
// sent, so that memory only an integer still named would hold U+FFFF by
// the time the DLL reads it.
func concurrent(count int, timeoutMs uint32, args []string) []byte {
	results := make([][]byte, count)
	start := make(chan struct{})
	var made, sent sync.WaitGroup
	for i := range results {
		made.Add(1)
		sent.Add(1)
		go func(i int) {
			defer sent.Done()
			q := newRequest(timeoutMs, args)
			made.Done()
			<-start
			results[i] = send(q)
		}(i)
	}
	made.Wait()
	runtime.GC()
	scribble(4*count, args)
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
func requestArgs(args []string) (uint32, []string) {
	if len(args) < 2 || len(args) > 4 {
		usage("a timeout, a command and at most a password and an input wanted")
	}
	return number(args[0]), args[1:]
}

func main() {
	args := os.Args[1:]
	if len(args) == 0 {
		usage("no command")
	}
	// Found before any request, so that a missing DLL or export is a
	// message and not a panic in the middle of a goroutine.
	for _, proc := range []*syscall.LazyProc{sorviRun, freeResult} {
		if err := proc.Find(); err != nil {
			fmt.Fprintf(os.Stderr, "sorvi-parent-go: %v\n", err)
			os.Exit(1)
		}
	}
	var out []byte
	switch args[0] {
	case "layout":
		out = layout()
	case "run":
		out = run(requestArgs(args[1:]))
	case "concurrent":
		if len(args) < 2 {
			usage("concurrent wants a count")
		}
		count := int(number(args[1]))
		timeoutMs, rest := requestArgs(args[2:])
		out = concurrent(count, timeoutMs, rest)
	default:
		usage("unknown command " + strconv.Quote(args[0]))
	}
	if _, err := os.Stdout.Write(out); err != nil {
		os.Exit(1)
	}
}

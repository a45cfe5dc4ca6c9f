//go:build windows

package client

import (
	"fmt"
	"strings"
	"unsafe"
)

type fieldAt struct {
	name   string
	offset uintptr
}

// Layout gives the size of each structure this package hands the DLL and the
// offset of each of its fields, one to a line in sorvi_client.h's order and
// names ("SorviRequest 40", " size 0", " flags 4", ...), for a check against
// what a C compiler makes of the header with sizeof and offsetof.
func Layout() string {
	var q rawRequest
	var r rawResult
	var out strings.Builder
	for _, s := range []struct {
		name   string
		size   uintptr
		fields []fieldAt
	}{
		{"SorviRequest", unsafe.Sizeof(q), []fieldAt{
			{"size", unsafe.Offsetof(q.size)},
			{"flags", unsafe.Offsetof(q.flags)},
			{"command", unsafe.Offsetof(q.command)},
			{"password", unsafe.Offsetof(q.password)},
			{"authInput", unsafe.Offsetof(q.authInput)},
			{"sorviPath", unsafe.Offsetof(q.sorviPath)},
			{"blockSize", unsafe.Offsetof(q.blockSize)},
			{"timeoutMs", unsafe.Offsetof(q.timeoutMs)},
		}},
		{"SorviResult", unsafe.Sizeof(r), []fieldAt{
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
		}},
	} {
		fmt.Fprintf(&out, "%s %d\n", s.name, s.size)
		for _, f := range s.fields {
			fmt.Fprintf(&out, " %s %d\n", f.name, f.offset)
		}
	}
	return out.String()
}

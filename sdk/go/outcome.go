//go:build windows

package client

import "strconv"

// Outcome is what became of a request: enum SorviOutcome of sorvi_client.h.
type Outcome int32

// The outcomes, with the header's values; the guide's table says what to do
// with each, and (*Client).OutcomeText gives the DLL's own text.
const (
	Answered           Outcome = 0  // Sorvi answered: Suc, the members and Document are set
	NoAnswerExitCode   Outcome = 1  // Sorvi.exe ended with a code other than 0 (ExitCode)
	NoAnswerUnchanged  Outcome = 2  // it ended, but the block still holds the auth input
	NoAnswerEmpty      Outcome = 3  // it ended, but the block holds nothing
	NoAnswerNotAResult Outcome = 4  // the block holds no result document (Detail; Document holds the bytes)
	StartFailed        Outcome = 5  // Sorvi.exe could not be started (SystemError)
	TimedOut           Outcome = 6  // no end within the timeout; the process was ended
	BlockFailed        Outcome = 7  // the block could not be created (SystemError)
	InvalidRequest     Outcome = 8  // a size, flag or command word the DLL refused (Detail)
	UnencodableInput   Outcome = 9  // the auth input's code page cannot hold it (Detail)
	EmptyAuthInput     Outcome = 10 // auth with an empty input, not allowed by the request
	OutOfMemory        Outcome = 11
	InternalError      Outcome = 12 // a fault of the DLL itself (Detail)
)

var outcomeNames = [...]string{
	Answered:           "SORVI_ANSWERED",
	NoAnswerExitCode:   "SORVI_NO_ANSWER_EXIT_CODE",
	NoAnswerUnchanged:  "SORVI_NO_ANSWER_UNCHANGED",
	NoAnswerEmpty:      "SORVI_NO_ANSWER_EMPTY",
	NoAnswerNotAResult: "SORVI_NO_ANSWER_NOT_A_RESULT",
	StartFailed:        "SORVI_START_FAILED",
	TimedOut:           "SORVI_TIMED_OUT",
	BlockFailed:        "SORVI_BLOCK_FAILED",
	InvalidRequest:     "SORVI_INVALID_REQUEST",
	UnencodableInput:   "SORVI_UNENCODABLE_INPUT",
	EmptyAuthInput:     "SORVI_EMPTY_AUTH_INPUT",
	OutOfMemory:        "SORVI_OUT_OF_MEMORY",
	InternalError:      "SORVI_INTERNAL_ERROR",
}

// String gives the outcome's name in sorvi_client.h, as the guide's table
// names it ("SORVI_TIMED_OUT"), or "Outcome(N)" for a code this package
// does not know.
func (o Outcome) String() string {
	if o >= 0 && int(o) < len(outcomeNames) {
		return outcomeNames[o]
	}
	return "Outcome(" + strconv.Itoa(int(o)) + ")"
}

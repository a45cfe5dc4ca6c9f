// sorvi-standin.exe: a stand-in for Sorvi.exe in a parent's own tests. It
// reads its command line and opens the block as Sorvi does, and does what
// the password asks (standin/behaviour.h). No log, no key, no file: it
// touches nothing but the named block.
#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>

#include "app/argument_table.h"
#include "exchange/auth_input.h"
#include "exchange/shared_block.h"
#include "protocol/messages.h"
#include "standin/behaviour.h"
#include "win/command_line.h"

namespace {

// As Sorvi's writer writes, without its log: the whole region zero-filled,
// then the text from offset 0 when it fits. One that does not fit leaves
// the zeros alone, never a torn text.
void WriteBlock(std::wstring_view name, const std::string& text) {
  exchange::SharedBlock block;
  if (!block.Open(name) || !block.Map()) return;
  const std::size_t size = block.Size();
  if (size > 0) std::memset(block.View(), 0, size);
  if (text.size() > size) return;
  std::memcpy(block.View(), text.data(), text.size());
}

// As Sorvi's auth reads its input: the block opened first, then the
// password looked at; a block that cannot be opened or mapped cannot carry
// an answer either.
void Answer(const app::ArgumentTable& arguments, std::wstring_view memory) {
  const std::wstring command = app::ReadArgument(arguments, protocol::kCommandKey);
  const std::wstring password = app::ReadArgument(arguments, protocol::kPasswordKey);
  exchange::DeviceResult result;
  try {
    std::wstring input;
    if (command == protocol::kAuthCommand) {
      exchange::SharedBlock block;
      if (!block.Open(memory)) return;
      if (!password.empty()) {
        if (!block.Map() || block.Size() == 0) return;
        input = exchange::ReadAuthInput(block);
      }
    }
    result = standin::AnswerLikeSorvi(command, password, input);
  } catch (...) {
    result = exchange::DeviceResult{};
    result.msg = protocol::kComponentCallFailed;
  }
  WriteBlock(memory, standin::BlockTextOf(result));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  unsigned long exitCode = 0;
  try {
    const app::ArgumentTable arguments = app::BuildArgumentTable(win::ReadProcessArguments());
    const std::wstring memory = app::ReadArgument(arguments, protocol::kMemoryKey);
    const standin::Behaviour behaviour =
        standin::ChooseBehaviour(app::ReadArgument(arguments, protocol::kPasswordKey));
    switch (behaviour.act) {
      case standin::Act::Hang:
        for (;;) Sleep(INFINITE);
      case standin::Act::Exit: exitCode = behaviour.exitCode; break;
      case standin::Act::LeaveBlock: break;
      case standin::Act::WriteBlock: WriteBlock(memory, behaviour.blockText); break;
      case standin::Act::Answer: Answer(arguments, memory); break;
    }
  } catch (...) {
  }
  // As Sorvi ends: no exit handler runs after the answer.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  for (;;) Sleep(INFINITE);
}

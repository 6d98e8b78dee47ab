// The file download service: CmdOpenFile and CmdSendFile.
#include "slothost/slot_host.h"

namespace slothost {

// No file is served yet: every request is answered as a file that cannot be opened.
void SlotHost::CmdOpenFile(const OpenFileCommand& command) {
  downloadLeft = 0;
  Send(outMessage.data(), EncodeFileInfoFailed(outMessage, command.path));
}

void SlotHost::CmdSendFile() {
  batchBytes = 0;
  Send(outMessage.data(), EncodeFileDone(outMessage));
  state = kStateRunning;
}

}  // namespace slothost

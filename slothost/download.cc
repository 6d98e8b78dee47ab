// The file download service: CmdOpenFile and CmdSendFile.
//
// A client may fetch only regular files beneath the download directory (the DOWNLOADPATH
// setting, by default the screen directory), never the score file; platform::OpenConfined
// decides. A refused request is answered exactly as a file that cannot be opened, so the
// client learns nothing more from it; only the log line tells the two apart.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "hostapi/host_services.h"
#include "platform/confined_open.h"
#include "slothost/slot_host.h"

namespace slothost {

namespace {

constexpr char kDownloadPathKey[] = "DOWNLOADPATH";

constexpr char kDownloading[] = "Downloading File: ";
constexpr char kUnableToOpen[] = "Unable to open ";
constexpr char kUnableToRead[] = "Unable to read ";
constexpr char kRefused[] = "Refused download of ";
constexpr char kNoFile[] = "No file specified";

// A batch goes on while it has sent at most this many bytes: 64 chunks of 252.
constexpr int16_t kBatchLimit = 16000;

// `prefix` and the client's `path` with every control character written as \xNN, so that
// no path can end the line or start another.
std::string LogLine(const char* prefix, std::string_view path) {
  std::string line = prefix;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      line += escaped;
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

void SlotHost::ReadDownloadPath() {
  char value[1024];
  platform::GetPrivateProfileString(kProfileSection, kDownloadPathKey, "", value, sizeof value,
                                    kProfileFile);
  downloadPath = value[0] != '\0' ? value : screenPath.data();
}

void SlotHost::CmdOpenFile(const OpenFileCommand& command) {
  const std::string_view request = command.path;
  const size_t kept = std::min(request.size(), downloadName.size() - 1);
  request.copy(downloadName.data(), kept);  // the kind alone gives no text at all
  downloadName[kept] = '\0';
  const std::string_view path(downloadName.data(), kept);
  downloadLeft = 0;
  // A new request ends the transfer under way, whatever becomes of it: with nothing left to
  // send, its stream would never be read again.
  downloadStream.reset();

  if (path.empty()) {
    HostLog(handle_, kNoFile);
    Send(outMessage.data(), EncodeFileInfoFailed(outMessage, path));
    return;
  }

  // The whole request is judged: a path cut to fit downloadName is longer than 250 anyway.
  // An instance whose start failed before its download directory was known serves nothing.
  const platform::ConfinedOpen opened =
      request.size() > platform::kMaxConfinedPath || downloadPath.empty()
          ? platform::ConfinedOpen{platform::ConfinedOutcome::kRefused, -1}
          : platform::OpenConfined(downloadPath.c_str(), downloadName.data(), scorePath.data());

  int64_t size = -1;
  if (opened.outcome == platform::ConfinedOutcome::kOpened) {
    downloadStream = platform::ReadStreamFromFd(opened.fd);
    if (downloadStream && downloadStream->Seek(0, SEEK_END)) size = downloadStream->Tell();
    // A size the transfer cannot count in 32 bits is not served.
    if (size < 0 || size > INT32_MAX || !downloadStream->Seek(0, SEEK_SET)) {
      size = -1;
      downloadStream.reset();
    }
  }

  if (size < 0) {
    const bool refused = opened.outcome == platform::ConfinedOutcome::kRefused;
    HostLog(handle_, LogLine(refused ? kRefused : kUnableToOpen, path).c_str());
    Send(outMessage.data(), EncodeFileInfoFailed(outMessage, path));
    return;
  }
  HostLog(handle_, LogLine(kDownloading, path).c_str());
  downloadLeft = static_cast<int32_t>(size);
  Send(outMessage.data(), EncodeFileInfo(outMessage, downloadLeft, path));
}

void SlotHost::CmdSendFile() {
  batchBytes = 0;
  bool shortRead = false;
  while (downloadLeft != 0 && batchBytes <= kBatchLimit) {
    const auto chunk = static_cast<size_t>(
        downloadLeft <= static_cast<int32_t>(kMaxFileChunk) ? downloadLeft : kMaxFileChunk);
    uint8_t* data = outMessage.data() + 1;
    const size_t got = downloadStream ? downloadStream->Read(data, chunk) : 0;
    // A file that shrank meanwhile, or a read that failed: what could not be read is sent as
    // zeros and the next chunk is read from where it belongs; the batch logs it once.
    if (got < chunk) {
      std::memset(data + got, 0, chunk - got);
      if (downloadStream) downloadStream->Seek(static_cast<int64_t>(chunk - got), SEEK_CUR);
      shortRead = true;
    }
    Send(outMessage.data(), EncodeFileChunk(outMessage, {data, chunk}));
    downloadLeft -= static_cast<int32_t>(chunk);
    batchBytes = static_cast<int16_t>(batchBytes + static_cast<int16_t>(chunk));
  }
  batchBytes = 0;
  if (shortRead) HostLog(handle_, LogLine(kUnableToRead, downloadName.data()).c_str());
  if (downloadLeft != 0) {
    Send(outMessage.data(), EncodeFileMore(outMessage));
  } else {
    downloadStream.reset();
    Send(outMessage.data(), EncodeFileDone(outMessage));
  }
  state = kStateRunning;
}

}  // namespace slothost

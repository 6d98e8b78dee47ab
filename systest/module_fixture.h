// Test support for the module-level sweeps: a scratch data directory (halverin.ini, a screen
// directory for the score file, a download directory with one file), the entry points
// driven as a host drives them, and the commands as a client sends them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/host_services.h"
#include "hostapi/slothost.h"
#include "hostlib/host_side.h"
#include "hostlib/testing/recording_host.h"
#include "platform/testing/scratch_dir.h"
#include "slothost/slot_host.h"
#include "slothost/testing/slot_host_test_access.h"
#include "systest/commands.h"
#include "util/coding.h"

namespace slothost::systest {

inline constexpr int16_t kStarted = 0x1003;
inline constexpr int16_t kStartFailed = 1;
inline constexpr char kOutOfMemory[] = "An Error Occurred while loading SlotHost.DLL";
// The download directory's file: three chunks.
inline constexpr size_t kReelSize = 600;

// A score file of `records` players: ids 1, 2, …, credits 100 times the id, names "Player1"….
inline std::string ScoreFileBytes(int32_t jackpot, int records) {
  std::string file(4, '\0');
  EncodeSigned32(reinterpret_cast<uint8_t*>(file.data()), jackpot);
  for (int id = 1; id <= records; ++id) {
    std::string record(49, '\0');
    EncodeSigned32(reinterpret_cast<uint8_t*>(record.data()), id);
    EncodeSigned32(reinterpret_cast<uint8_t*>(record.data()) + 4, 100 * id);
    const std::string name = "Player" + std::to_string(id);
    std::memcpy(record.data() + 8, name.data(), name.size());
    file += record;
  }
  return file;
}

inline size_t OpenDescriptors() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// `Host` is the RecordingHost or a class derived from it.
template <class Host>
class ModuleFixture : public platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    SetEnv("SLOTHOST_WINDIR", root_.string());
    MakeDir("screens");
    Put("halverin.ini",
        "[Config]\nSCREENPATH=" + Abs("screens") + "\nDOWNLOADPATH=" + Abs("downloads") + "\n");
    std::string reel(kReelSize, '\0');
    for (size_t i = 0; i < kReelSize; ++i) reel[i] = static_cast<char>('a' + i % 23);
    Put("downloads/reel.svg", reel);
    ResetModule();
  }

  void TearDown() override {
    while (!live_.empty()) Leave(live_.back());
    ScratchDirTest::TearDown();
  }

  // The process-wide values as the library has them when it is loaded.
  static void ResetModule() { SlotHostTestAccess::ResetProcessState(); }

  std::string ScorePath() const { return Abs("screens/SLOTS.DAT"); }
  void PutScoreFile(int32_t jackpot, int records) {
    Put("screens/SLOTS.DAT", ScoreFileBytes(jackpot, records));
  }
  void RemoveScoreFile() { std::filesystem::remove(ScorePath()); }

  // PLUGTYPE for a player.
  int16_t Arrive(HostHandle h, int32_t id, const std::string& name,
                 const std::string& instanceText = "") {
    host_.SetPlayer(h, id, name);
    host_.SetInstanceText(h, instanceText);
    char buffer[256];
    const int16_t result = PLUGTYPE(h, buffer);
    live_.push_back(h);
    return result;
  }
  // PLUGCOMMAND with a copy of `message` that ends where the message ends.
  int16_t Command(HostHandle h, const Bytes& message) {
    auto copy = std::make_unique<uint8_t[]>(message.size());
    std::memcpy(copy.get(), message.data(), message.size());
    return PLUGCOMMAND(h, copy.get(), static_cast<uint16_t>(message.size()));
  }
  // PLUGDESTROY, and the host forgets the handle as a host does after it.
  void Leave(HostHandle h) {
    PLUGDESTROY(h);
    HostRelease(h);
    std::erase(live_, h);
  }
  // The registered instance of `h`, or null.
  static SlotHost* Instance(HostHandle h) {
    return static_cast<SlotHost*>(static_cast<Plugin*>(host::LookupInstance(h)));
  }
  // The credits a start of player `id` finds in the score file, or -1 when it does not start.
  int32_t StoredCredits(HostHandle h, int32_t id, const std::string& name) {
    const int16_t result = Arrive(h, id, name);
    SlotHost* instance = Instance(h);
    const int32_t credits =
        result == kStarted && instance != nullptr ? SlotHostTestAccess(*instance).credits() : -1;
    Leave(h);
    return credits;
  }

  Host host_;
  std::vector<HostHandle> live_;
};

}  // namespace slothost::systest

// A host for benchmarks of the module through its entry points: it answers the player of each
// handle, keeps nothing of what the module sends but a count and the last kind, and points
// the module's configuration at a screen directory of the benchmark's choosing.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "hostlib/host_side.h"

namespace slothost::bench {

class BenchHost : public host::HostDelegate {
 public:
  BenchHost();
  ~BenchHost() override;
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // Writes "halverin.ini" so that every following start uses `directory` (which must
  // exist) as its screen directory, the score file being `directory`/SLOTS.DAT.
  static void UseScreenDirectory(const std::string& directory);

  void SetPlayer(HostHandle h, int32_t id, std::string name);

  // Messages sent since the last ClearSent, and the kind of the last one (0 for none).
  int64_t sent() const { return sent_; }
  uint8_t lastKind() const { return lastKind_; }
  void ClearSent() { sent_ = 0, lastKind_ = 0; }

  int32_t PlayerId(HostHandle h) override;
  uint16_t PlayerByte(HostHandle) override { return 0; }
  std::string PlayerName(HostHandle h) override;
  std::string InstanceText(HostHandle) override { return ""; }
  std::string InfoText(HostHandle) override { return ""; }
  void SetStatus(HostHandle, std::string_view) override {}
  void Log(HostHandle, std::string_view) override {}
  void Send(HostHandle, const uint8_t* bytes, uint16_t length) override;
  uintptr_t Window(HostHandle) override { return 0; }
  int16_t MessageBox(uintptr_t, std::string_view, std::string_view, uint16_t) override;

 private:
  struct Player {
    int32_t id = 0;
    std::string name;
  };
  std::map<HostHandle, Player> players_;
  int64_t sent_ = 0;
  uint8_t lastKind_ = 0;
};

}  // namespace slothost::bench

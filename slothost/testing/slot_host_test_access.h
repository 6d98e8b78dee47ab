// Test access to the fields of a SlotHost (tests only).
#pragma once

#include <string>

#include "slothost/slot_host.h"

namespace slothost {

struct SlotHostTestAccess {
  explicit SlotHostTestAccess(SlotHost& host) : host_(host) {}

  // Puts the process-wide state back as the library has it when it is loaded: no jackpot,
  // nothing of it known to be stored or lost, no winner's name (its buffer freed too, so
  // that a new name allocates), the winner file not yet seen, no notice of writes without
  // the lock given.
  static void ResetProcessState() {
    JackpotTotal = 0;
    SlotHost::jackpotKnown = 0;
    SlotHost::jackpotUnwritten = 0;
    std::string().swap(LastWinnerName);
    std::string().swap(SlotHost::sharedWinnerName);
    SlotHost::winnerFileSeen = false;
    ResetUnlockedAppendNotice();
  }

  uint8_t state() const { return host_.state; }
  int32_t credits() const { return host_.credits; }
  int16_t newPlayer() const { return host_.newPlayer; }
  int32_t jackpotSeen() const { return host_.jackpotSeen; }
  std::string screenPath() const { return host_.screenPath.data(); }
  std::string scorePath() const { return host_.scorePath.data(); }
  bool hasScoreTree() const { return host_.scoreTree != nullptr; }
  platform::HFILE scoreFile() const { return host_.scoreFile; }
  uint32_t SupportFilesSize() const { return host_.SupportFilesSize(); }
  int16_t Start() const { return host_.Start(); }
  int16_t Process() const { return host_.Process(); }

 private:
  SlotHost& host_;
};

}  // namespace slothost

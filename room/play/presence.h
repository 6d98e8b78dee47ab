// Who is here, as the module's instances and the pages learn it: the records of the players
// in order of arrival, with the lists a newcomer's instance receives (full batches encoded
// once), and the pages' {"type":"presence"} notes: the list a new connection receives and
// the changes every connection is told at intervals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/host_side.h"
#include "protocol/broadcast.h"

namespace slothost::room {

class Presence {
 public:
  // Records per list broadcast, within kMaxBroadcastListRecords.
  static constexpr size_t kListBatch = 500;

  // A player's record joins the lists, after every earlier arrival's.
  void AddRecord(const tagKdBroadEnter& record);
  // The player's record leaves the lists; nothing when it has none.
  void RemoveRecord(HostHandle h);
  // Hands `send` the lists of who plays, oldest first, at most kListBatch records each.
  void SendLists(const std::function<void(const std::vector<uint8_t>&)>& send);
  size_t records() const { return records_.size(); }

  // An announced arrival or departure, for the next note of changes. One who arrived since
  // the last note leaves unannounced.
  void Joined(HostHandle h, const std::string& name);
  void Left(HostHandle h);
  // The {"type":"presence","names":[...]} note a new connection receives: who plays as the
  // last note of changes told everyone, in order of arrival. Built once per change of it.
  std::shared_ptr<const std::string> List();
  // The {"type":"presence","joined":[...],"left":[...]} note of the changes since the last
  // one, which every connection is told; null when nobody came or went.
  std::shared_ptr<const std::string> TakeChanges();

  // Everyone has gone at once.
  void Clear();

 private:
  // Who plays, in order of arrival: the records every newcomer's lists carry, and those
  // lists of full batches encoded, each kept until a departure from it or before it.
  std::vector<tagKdBroadEnter> records_;
  std::vector<std::vector<uint8_t>> fullLists_;
  // Who plays as every connection has been told, by handle (so in order of arrival); the
  // arrivals and departures since, for the next note; the note of `told_`.
  std::map<HostHandle, std::string> told_;
  std::map<HostHandle, std::string> joined_;
  std::vector<HostHandle> left_;  // handles of `told_`
  std::shared_ptr<const std::string> list_;
};

}  // namespace slothost::room

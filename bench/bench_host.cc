/*
 * Stands between the module and a benchmark: construction points the module at the scratch
 * directory and registers this object as delegate, after which player lookups read the map that
 * SetPlayer fills.
 */
#include "bench/bench_host.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "bench/bench_support.h"
#include "protocol/messages.h"

namespace slothost::bench {

BenchHost::BenchHost() {
  setenv("SLOTHOST_WINDIR", ScratchDirectory().c_str(), 1);
  host::ClearRegistry();
  host::SetHostDelegate(this);
}

BenchHost::~BenchHost() {
  // The constructor handed out a bare pointer to this object, so it must be withdrawn before the
  // object goes away.
  host::SetHostDelegate(nullptr);
  host::ClearRegistry();
}

void BenchHost::UseScreenDirectory(const std::string& directory) {
  std::ofstream ini(ScratchDirectory() + "/halverin.ini", std::ios::trunc);
  ini << "[Config]\nSCREENPATH=" << directory << "\n";
  if (!ini) throw std::runtime_error("cannot write halverin.ini");
}

void BenchHost::SetPlayer(HostHandle h, int32_t id, std::string name) {
  players_[h] = Player{id, std::move(name)};
}

int32_t BenchHost::PlayerId(HostHandle h) {
  // Looks up with find because operator[] would add an entry for an unknown handle; such a handle
  // gets id 0.
  auto it = players_.find(h);
  return it == players_.end() ? 0 : it->second.id;
}

std::string BenchHost::PlayerName(HostHandle h) {
  auto it = players_.find(h);
  return it == players_.end() ? std::string() : it->second.name;
}

void BenchHost::Send(HostHandle, const uint8_t* bytes, uint16_t length) {
  ++sent_;
  lastKind_ = KindByteOf({bytes, length});
}

int16_t BenchHost::MessageBox(uintptr_t, std::string_view, std::string_view, uint16_t) {
  return IDNO;
}

}  // namespace slothost::bench

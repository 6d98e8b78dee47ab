#include "room/base/client_files.h"

#include <cstdint>

namespace slothost::room {
namespace {

void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>(v >> 8));
}

void Put32(std::string* s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xffff));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// A short RIFF/WAVE file: a tenth of a second of silence, 8 kHz, 8-bit mono.
std::string Silence() {
  const uint32_t samples = 800;
  std::string s = "RIFF";
  Put32(&s, 36 + samples);
  s += "WAVEfmt ";
  Put32(&s, 16);
  Put16(&s, 1);     // PCM
  Put16(&s, 1);     // mono
  Put32(&s, 8000);  // sample rate
  Put32(&s, 8000);  // bytes per second
  Put16(&s, 1);     // block align
  Put16(&s, 8);     // bits per sample
  s += "data";
  Put32(&s, samples);
  s.append(samples, static_cast<char>(0x80));
  return s;
}

}  // namespace

std::string ClientFileBytes(const std::string& name) {
  if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") return Silence();
  return "Stand-in for the game client's file " + name +
         ", installed by slotroom. The web client does not need it.\n";
}

}  // namespace slothost::room

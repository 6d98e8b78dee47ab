// make_score_file: writes a score file of N records for the room load, ids 1..N in the
// chosen order, names "Player<id>".
//   make_score_file PATH N [sequential|reverse|random]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"

int main(int argc, char** argv) {
  using slothost::bench::IdOrder;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_score_file PATH N [sequential|reverse|random]\n");
    return 2;
  }
  IdOrder order = IdOrder::kRandom;
  if (argc == 4) {
    const std::string name = argv[3];
    if (name == "sequential") {
      order = IdOrder::kSequential;
    } else if (name == "reverse") {
      order = IdOrder::kReverse;
    } else if (name != "random") {
      std::fprintf(stderr, "make_score_file: unknown order %s\n", argv[3]);
      return 2;
    }
  }
  const long long records = std::atoll(argv[2]);
  if (records < 0) {
    std::fprintf(stderr, "make_score_file: N must not be negative\n");
    return 2;
  }
  slothost::bench::WriteScoreFile(argv[1], order, records);
  return 0;
}

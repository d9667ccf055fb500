// Stand-in for the forge's side of the one lock of declared languages, until
// the forge joins this folder: forge/forge.cpp defines
// `declared_languages_lock` for its outcomes and the court's maps alike.
// Remove this file when the forge arrives.
#include "forge/court.h"

namespace vesk {

std::mutex& declared_languages_lock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

}  // namespace vesk

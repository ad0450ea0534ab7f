// The pins: each display name pinned to the signer of the first program seen
// under it, so that another program of that name never inherits its rules.
// A packaged program always has its own name; any other program is never
// given a name that a packaged program goes by. The pins are bounded, in
// number and in bytes: the least recently used unsigned ones go first, so a
// flood of new names made by a user never pushes out a signed program's pin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extension/rules.h"

namespace PurlowFilter {

inline constexpr size_t kMaxPins = 1000;
inline constexpr size_t kMaxPinBytes = 64 * 1024;  // names and signers together
inline constexpr const char* kPackaged = "apple";  // the signer of a packaged program

struct Pins {
  struct Pin {
    std::string signer;
    uint64_t used = 0;  // the claim that last met it
  };
  TextMap<Pin> names;
  size_t bytes = 0;      // of the names and signers
  uint64_t claims = 0;   // counts claims: the pins' clock
  uint64_t changes = 0;  // counts what a write of the pins would show
  // Counts the pins that went or changed hands: a program that went by such
  // a name may go by another now.
  uint64_t moved = 0;

  // Pins as read from the file, all equally old.
  static Pins from(const TextMap<std::string>& stored);
  TextMap<std::string> signers() const;
};

// The name under which a program of `name` signed by `signer` is known, and
// pins the name when it is free. A packaged program (signer kPackaged) takes
// its name, whoever held it. `packaged_name`: a packaged program goes by this
// name, and this one is not it.
std::string claim(const std::string& name, const std::string& signer, bool packaged_name, Pins& pins);

}  // namespace PurlowFilter

// Values around the parser's comment rule: a value holding " #" would be read
// back cut, so every writer refuses it; the others read back as they were sent.
#pragma once

#include <string>
#include <vector>

namespace keyloft {

struct CutValueCase {
  std::string value;
  bool accepted;  // written and read back whole; otherwise refused before any write
};

inline const std::vector<CutValueCase>& cut_value_cases() {
  static const std::vector<CutValueCase> cases = {
      {"a #b", false}, {"#a", true}, {"a#b", true}, {"a  #b", false}};
  return cases;
}

}  // namespace keyloft

#pragma once

#include <string>
#include <string_view>

namespace vadm::url::detail {

// Applies the IDNA mapping of the current Unicode versions where it differs from the mapping
// built into the ICU of this platform (Unicode 15.0) for characters that ICU already knows:
// capital sharp s maps to "ß" instead of "ss"; some format characters and fillers are ignored;
// a few letters without a lower case in older Unicode (Georgian capitals, palochka, turned F,
// reversed C) and five CJK compatibility ideographs map instead of being disallowed. ICU then
// handles these code points as browsers do. Characters assigned after Unicode 15.0 stay
// unknown to ICU and are rejected. Input and output are UTF-8 (ill-formed input: U+FFFD).
[[nodiscard]] std::string apply_idna_mapping_update(std::string_view domain);

}  // namespace vadm::url::detail

// A device message that parses must re-encode to bytes that parse to the same
// message and encode to themselves again: otherwise the two ends could read
// one message two ways. (The parsers tolerate bytes after a text field's
// terminator and in reserved fields, so the first encoding may differ from a
// received message in exactly those bytes; every field that is read must
// survive.)
#pragma once
#include "DevProtocol.h"

#include <cstdlib>
#include <optional>
#include <vector>

template <class Parsed, class Encode, class Parse>
void expectReencodes(const std::optional<Parsed>& parsed, Encode encode, Parse parse)
{
    if (!parsed)
        return;
    const std::vector<uint8_t> once = encode(*parsed);
    const auto back = parse(once.data(), once.size());
    if (!back || encode(*back) != once)
        std::abort();
}

// Splits an H.264 or H.265 Annex B elementary stream into access units by
// scanning its NAL unit headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct AccessUnit {
    size_t offset = 0;
    size_t size = 0;
    bool key = false;
};

std::vector<AccessUnit> splitAccessUnits(const std::vector<uint8_t>& s, bool hevc);

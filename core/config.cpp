#define NORVO_CONFIG_DATA
#include "core/config.h"

namespace NorvoConfig {

std::string Get(Id id) {
    const uint32_t index = static_cast<uint32_t>(id);
    if (index >= kCount) return std::string();
    const Block& block = kBlocks[index];
    std::string out(block.size, '\0');
    // xorshift32 keystream; scripts/gen_config.py writes the same one.
    uint32_t x = block.seed ? block.seed : 0x9E3779B9u;
    for (uint32_t i = 0; i < block.size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(block.data[i] ^ static_cast<uint8_t>(x & 0xFF));
    }
    return out;
}

bool IsSecret(Id id) {
    const uint32_t index = static_cast<uint32_t>(id);
    return index < kCount && kBlocks[index].secret;
}

}  // namespace NorvoConfig

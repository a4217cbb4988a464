// Archive bytes, as a caller hands them to the package.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "package_exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::exercise_package(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

#pragma once

#include <stdexcept>

namespace crypto {

// Raised for input that cannot be decoded, deciphered or decompressed; the text says which step.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace crypto

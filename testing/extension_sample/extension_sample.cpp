// A stand-in extension library for the tests of the extension endpoints: C functions of the two
// shapes a page may call, each with a result the tests can recognise.

#include <cstdint>
#include <cstring>

extern "C" {

// The zero-argument form: returns 7.
int32_t ReturnSeven() {
    return 7;
}

// The output-buffer form: writes the three octets "abc" (no terminating zero) and returns 0;
// returns -1 and writes nothing when the buffer holds fewer than three octets.
int32_t WriteAbc(char* buffer, int32_t* length) {
    if (buffer == nullptr || length == nullptr || *length < 3) return -1;
    std::memcpy(buffer, "abc", 3);
    return 0;
}

// The output-buffer form: fills every octet of the buffer with "Z", leaving no zero octet, and
// returns 0.
int32_t FillWithoutZero(char* buffer, int32_t* length) {
    if (buffer == nullptr || length == nullptr || *length < 0) return -1;
    std::memset(buffer, 'Z', static_cast<size_t>(*length));
    return 0;
}

// The output-buffer form: writes a text that would end a JSON string and the reply around it
// (a quote, a backslash, a line end) and returns 0; -1 when it does not fit.
int32_t WriteReplyBreaker(char* buffer, int32_t* length) {
    static const char text[] = "x\"}]);alert(1);//\\\n";
    if (buffer == nullptr || length == nullptr || *length < static_cast<int32_t>(sizeof text)) {
        return -1;
    }
    std::memcpy(buffer, text, sizeof text);
    return 0;
}

}  // extern "C"

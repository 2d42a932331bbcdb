#include "service/common/user_message.h"

#include <cstdio>
#include <string>

namespace quilmark {

void TellUser(std::string_view sentence) {
    // One write, so that lines of two threads do not run into each other.
    std::string line = "DravikPersonalQuilmarkCNG: ";
    line.append(sentence);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace quilmark

#include "service/platform/profile_file.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <optional>
#include <string_view>

#include "service/common/ascii.h"

namespace quilmark::platform {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The raw value of the first matching key of the first matching section, trimmed and unquoted.
std::optional<std::string> FindValue(const std::string& section, const std::string& key,
                                     const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    bool first = true;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string_view view(line);
        if (first && view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
        first = false;
        view = Trim(view);
        if (view.empty() || view.front() == ';') continue;
        if (view.front() == '[') {
            auto close = view.find(']');
            if (close == std::string_view::npos) continue;
            inSection = EqualsIgnoreAsciiCase(Trim(view.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        auto eq = view.find('=');
        if (eq == std::string_view::npos) continue;
        if (!EqualsIgnoreAsciiCase(Trim(view.substr(0, eq)), key)) continue;
        std::string_view value = Trim(view.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& fallback, size_t capacity,
                             const std::string& path) {
    std::string value = FindValue(section, key, path).value_or(fallback);
    size_t limit = capacity == 0 ? 0 : capacity - 1;
    if (value.size() > limit) value.resize(limit);
    return value;
}

int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t fallback,
                      const std::string& path) {
    auto value = FindValue(section, key, path);
    if (!value) return fallback;
    std::string_view v(*value);
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > static_cast<int64_t>(INT32_MAX) + 1) n = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<int32_t>(n);
}

}  // namespace quilmark::platform

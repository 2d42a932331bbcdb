#pragma once
// A reply as the worker sends it: pieces of text written to the connection one after the other.
// A large value (a package's content, a Base64 text of hundreds of MiB) travels as a piece of
// its own, moved in from where the operation made it, instead of being copied into the text
// around it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark {

class HttpReply {
  public:
    HttpReply() = default;
    // A reply of one piece.
    // Implicit: most replies are one text.
    HttpReply(std::string text) {
        if (!text.empty()) pieces_.push_back(std::move(text));
    }

    // Appends `text` to the last piece.
    void Append(std::string_view text) {
        if (pieces_.empty()) pieces_.emplace_back();
        pieces_.back() += text;
    }
    HttpReply& operator+=(std::string_view text) {
        Append(text);
        return *this;
    }
    // Appends `piece` as a piece of its own; the next Append starts a new piece after it.
    void AppendPiece(std::string piece) {
        pieces_.push_back(std::move(piece));
        pieces_.emplace_back();
    }
    // Room for `size` more octets in the last piece.
    void Reserve(size_t size) {
        if (pieces_.empty()) pieces_.emplace_back();
        pieces_.back().reserve(pieces_.back().size() + size);
    }

    // The pieces in the order they are sent; some may be empty.
    const std::vector<std::string>& Pieces() const { return pieces_; }
    size_t size() const {
        size_t size = 0;
        for (const std::string& piece : pieces_) size += piece.size();
        return size;
    }
    bool empty() const { return size() == 0; }
    // The whole reply as one text (a copy), for readers that want it so.
    std::string Text() const {
        std::string text;
        text.reserve(size());
        for (const std::string& piece : pieces_) text += piece;
        return text;
    }

  private:
    std::vector<std::string> pieces_;
};

}  // namespace quilmark

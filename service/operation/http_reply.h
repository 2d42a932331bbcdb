#pragma once
// A reply as the worker sends it: pieces of text written to the connection one after the other.
// A large value (a package's content, a Base64 text of hundreds of MiB) travels as a piece of
// its own, moved in from where the operation made it or sent from the request text that holds
// it, instead of being copied into the text around it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark::operation {

class HttpReply {
  public:
    HttpReply() = default;
    // A reply of one piece. Implicit: most replies are one text.
    HttpReply(std::string text) {
        if (!text.empty()) pieces_.push_back({std::move(text), {}, false, false});
    }

    // Appends `text` to the last piece.
    void Append(std::string_view text) { Current() += text; }
    HttpReply& operator+=(std::string_view text) {
        Append(text);
        return *this;
    }
    // Appends `piece` as a piece of its own; the next Append starts a new piece after it.
    void AppendPiece(std::string piece) { pieces_.push_back({std::move(piece), {}, false, true}); }
    // Appends `piece`, which lies in `storage`, as a piece of its own; the reply keeps
    // `storage` (once, however many pieces lie in it) until it is destroyed.
    void AppendStoredPiece(std::shared_ptr<const std::string> storage, std::string_view piece) {
        pieces_.push_back({{}, piece, true, true});
        if (storage_.empty() || storage_.back() != storage) storage_.push_back(std::move(storage));
    }
    // Room for `size` more octets in the last piece.
    void Reserve(size_t size) { Current().reserve(Current().size() + size); }

    // The pieces in the order they are sent; some may be empty. Valid while the reply lives
    // and is not changed.
    std::vector<std::string_view> Pieces() const {
        std::vector<std::string_view> views;
        for (const Piece& piece : pieces_) views.push_back(piece.stored ? piece.view : piece.text);
        return views;
    }
    size_t size() const {
        size_t size = 0;
        for (std::string_view piece : Pieces()) size += piece.size();
        return size;
    }
    bool empty() const { return size() == 0; }
    // The whole reply as one text (a copy), for readers that want it so.
    std::string Text() const {
        std::string text;
        text.reserve(size());
        for (std::string_view piece : Pieces()) text += piece;
        return text;
    }

  private:
    struct Piece {
        std::string text;
        std::string_view view;  // when stored: the piece, in one of storage_
        bool stored;
        bool closed;  // nothing is appended to it
    };

    // The piece that Append extends.
    std::string& Current() {
        if (pieces_.empty() || pieces_.back().closed) pieces_.push_back({{}, {}, false, false});
        return pieces_.back().text;
    }

    std::vector<Piece> pieces_;
    std::vector<std::shared_ptr<const std::string>> storage_;
};

}  // namespace quilmark::operation
#pragma once
// A reply as the worker sends it: pieces of text written to the connection one after the other.
// A large value (a package's content, a Base64 text of hundreds of MiB) travels as a piece of
// its own, moved in from where the operation made it or sent from the request text that holds
// it, instead of being copied into the text around it; a value computed from the request text
// (the Base64 of a large parameter) is made a part at a time as it is sent and never exists
// whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark::operation {

class HttpReply {
  public:
    HttpReply() = default;
    // A reply of one piece. Implicit: most replies are one text.
    HttpReply(std::string text) {
        if (!text.empty()) pieces_.push_back({.text = std::move(text)});
    }

    // Appends `text` to the last piece.
    void Append(std::string_view text) { Current() += text; }
    HttpReply& operator+=(std::string_view text) {
        Append(text);
        return *this;
    }
    // Appends `piece` as a piece of its own; the next Append starts a new piece after it.
    void AppendPiece(std::string piece) {
        pieces_.push_back({.text = std::move(piece), .closed = true});
    }
    // Appends `piece`, which lies in `storage`, as a piece of its own; the reply keeps
    // `storage` (once, however many pieces lie in it) until it is destroyed.
    void AppendStoredPiece(std::shared_ptr<const std::string> storage, std::string_view piece) {
        pieces_.push_back({.view = piece, .stored = true, .closed = true});
        if (storage_.empty() || storage_.back() != storage) storage_.push_back(std::move(storage));
    }
    // Writes the octets [at, at + out.size()) of a made piece into `out`.
    using PieceMaker = std::function<void(size_t at, std::span<char> out)>;
    // Octets of a made piece made at once: `at` is always a multiple of it.
    static constexpr size_t kMadePart = 64 * 1024;
    // Appends a piece of `size` octets that `make` writes part by part as the piece is sent; the
    // reply keeps `storage`, which `make` reads, until it is destroyed.
    void AppendMadePiece(std::shared_ptr<const std::string> storage, size_t size, PieceMaker make) {
        pieces_.push_back({.closed = true, .madeSize = size, .make = std::move(make)});
        if (storage_.empty() || storage_.back() != storage) storage_.push_back(std::move(storage));
    }
    // Room for `size` more octets in the last piece.
    void Reserve(size_t size) { Current().reserve(Current().size() + size); }

    // The pieces in the order they are sent; some may be empty.
    size_t PieceCount() const { return pieces_.size(); }
    size_t PieceSize(size_t index) const {
        const Piece& piece = pieces_[index];
        return piece.make ? piece.madeSize : piece.stored ? piece.view.size() : piece.text.size();
    }
    // The part of a made piece last made, kept by the sender until its octets are written.
    struct MadePart {
        std::string octets;
        size_t piece = SIZE_MAX;
        size_t at = 0;
    };
    // Octets of piece `index` from `at` on, at least one while `at` is within the piece: the rest
    // of a piece of text, or the rest of the part of a made piece that holds `at` (made into
    // `part` unless it holds that part already). Valid while the reply and `part` are not changed.
    std::string_view PieceFrom(size_t index, size_t at, MadePart& part) const {
        const Piece& piece = pieces_[index];
        if (!piece.make)
            return (piece.stored ? piece.view : std::string_view(piece.text)).substr(at);
        if (part.piece != index || at < part.at || at >= part.at + part.octets.size()) {
            part.piece = index;
            part.at = at - at % kMadePart;
            part.octets.resize(std::min(kMadePart, piece.madeSize - part.at));
            piece.make(part.at, part.octets);
        }
        return std::string_view(part.octets).substr(at - part.at);
    }
    // Calls `write` with the reply's octets in order, in pieces and parts, while it returns true;
    // false when a call returned false.
    template <typename Write>
    bool WriteTo(Write write) const {
        MadePart part;
        for (size_t index = 0; index < pieces_.size(); ++index) {
            for (size_t at = 0; at < PieceSize(index);) {
                const std::string_view octets = PieceFrom(index, at, part);
                if (!write(octets)) return false;
                at += octets.size();
            }
        }
        return true;
    }
    size_t size() const {
        size_t size = 0;
        for (size_t index = 0; index < pieces_.size(); ++index) size += PieceSize(index);
        return size;
    }
    bool empty() const { return size() == 0; }
    // The whole reply as one text (a copy), for readers that want it so.
    std::string Text() const {
        std::string text;
        text.reserve(size());
        WriteTo([&text](std::string_view octets) {
            text += octets;
            return true;
        });
        return text;
    }

  private:
    struct Piece {
        std::string text{};
        std::string_view view{};  // when stored: the piece, in one of storage_
        bool stored = false;
        bool closed = false;  // nothing is appended to it
        size_t madeSize = 0;
        PieceMaker make{};  // when set: a made piece of madeSize octets
    };

    // The piece that Append extends.
    std::string& Current() {
        if (pieces_.empty() || pieces_.back().closed) pieces_.push_back({});
        return pieces_.back().text;
    }

    std::vector<Piece> pieces_;
    std::vector<std::shared_ptr<const std::string>> storage_;
};

}  // namespace quilmark::operation
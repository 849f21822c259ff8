#pragma once
// A full-screen cover: content shown over the whole window while an item is
// presented.
//
//   auto item = signal_new(std::optional<std::string>());
//   Cover(item, [](const std::string& id) { return PieceBox(ArticleView(id)); }).build(parent);
//   item.set("article-7");   // builds the content and asks the back end to show it
//   item.set(std::nullopt);  // asks it to hide; the content goes once the back end says so
//
// The content is laid out at the size the back end reports for the cover (the
// window's size), again after each resize. A back request clears the item unless
// a handler shield is up. With `register_routes`, routes present items and going
// back dismisses. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "duro_vereveza/signal.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/props.hpp"

namespace zezi_pieces {

class Cover : public Decoratable<Cover> {
public:
    using Item = duro_vereveza::Signal<std::optional<std::string>>;
    using ContentFn = std::shared_ptr<const std::function<PieceBox(const std::string&)>>;
    using BackgroundFn = std::shared_ptr<const std::function<Color(const std::string&)>>;

    template <class F>
    Cover(Item item, F content)
        : m_item(item),
          m_content(std::make_shared<const std::function<PieceBox(const std::string&)>>(
              [content = std::move(content)](const std::string& id) { return box_piece(content(id)); }))
    {
    }
    Cover(Cover&&) = default;

    // The cover's colour for an item; without it the page background shows.
    template <class F>
    Cover background(F color) &&
    {
        m_background = std::make_shared<const std::function<Color(const std::string&)>>(std::move(color));
        return std::move(*this);
    }
    Cover register_routes(bool on) &&
    {
        m_register_routes = on;
        return std::move(*this);
    }

    NodeKey build(NodeKey parent) &&;

private:
    Item m_item;
    ContentFn m_content;
    BackgroundFn m_background;
    bool m_register_routes = false;
};

}  // namespace zezi_pieces

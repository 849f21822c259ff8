/*
 * Turns the compile-time traits into declarations, with referenced tables ahead of those referring
 * to them.
 */
#include "vozidero_models/models.hpp"

namespace vozidero {

std::array<zezi_model::ModelDecl, 5> news_models()
{
    using zezi_model::model_decl;
    return {model_decl<Folder>(), model_decl<Feed>(), model_decl<Article>(), model_decl<ArticleBody>(),
            model_decl<Tag>()};
}

}  // namespace vozidero

#pragma once
// The syntax tree of a Fluent resource. Produced by `parse_resource`, read by the
// resolver. Plain data: every node owns its children; nothing points back.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zezi_fluent::ast {

struct Expression;
struct Pattern;

struct StringLiteral {
    std::string value;  // escapes already decoded
};

struct NumberLiteral {
    std::string raw;  // as written, e.g. "-1.50"
};

struct NamedArgument {
    std::string name;
    std::variant<StringLiteral, NumberLiteral> value;
};

struct CallArguments {
    std::vector<Expression> positional;
    std::vector<NamedArgument> named;
};

struct VariableReference {
    std::string id;
};

struct MessageReference {
    std::string id;
    std::optional<std::string> attribute;
};

struct TermReference {
    std::string id;  // without the leading "-"
    std::optional<std::string> attribute;
    std::optional<CallArguments> arguments;
};

struct FunctionReference {
    std::string id;
    CallArguments arguments;
};

struct Placeable {
    std::unique_ptr<Expression> expression;
};

struct Variant {
    // An identifier key or a number literal key.
    std::variant<std::string, NumberLiteral> key;
    std::unique_ptr<Pattern> value;
    bool is_default = false;
};

struct SelectExpression {
    std::unique_ptr<Expression> selector;
    std::vector<Variant> variants;
};

struct Expression {
    std::variant<StringLiteral, NumberLiteral, VariableReference, MessageReference, TermReference,
                 FunctionReference, Placeable, SelectExpression>
        value;
};

struct TextElement {
    std::string value;
};

struct Pattern {
    std::vector<std::variant<TextElement, Placeable>> elements;
};

struct Attribute {
    std::string id;
    Pattern value;
};

struct Message {
    std::string id;
    std::optional<Pattern> value;
    std::vector<Attribute> attributes;
};

struct Term {
    std::string id;  // without the leading "-"
    Pattern value;
    std::vector<Attribute> attributes;
};

enum class CommentLevel { Comment, Group, Resource };

struct Comment {
    CommentLevel level = CommentLevel::Comment;
    std::string content;
};

struct Junk {
    std::string content;
};

using Entry = std::variant<Message, Term, Comment, Junk>;

}  // namespace zezi_fluent::ast

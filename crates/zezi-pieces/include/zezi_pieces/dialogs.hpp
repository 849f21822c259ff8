#pragma once
// The prompt, open and save dialogs, awaited inside a task of the UI-thread
// executor:
//
//   std::optional<std::string> name =
//       co_await prompt_into_present(prompt_placeholder(prompt_new(message_new("new-folder")), "Name"));
//
// A dialog value only describes the modal; `*_into_present` turns it into a
// `Presentable`, which shows nothing until the awaiting task first polls it. The
// answer is the entered text, the chosen file's text (a path or an address), or
// none when the user cancelled. The save dialog writes its contents to a
// temporary file in a folder private to the user and copies that file to the
// chosen place. UI thread only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_core/executor.hpp"
#include "zezi_core/shell_types.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

using zezi::FileFilter;

struct Prompt {
    std::string title;
    std::optional<std::string> message;
    std::string placeholder;
    std::string initial;
    std::string confirm;
    std::string cancel;
};

struct OpenDialog {
    std::string title;
    std::vector<FileFilter> filters;
};

struct SaveDialog {
    std::string title;
    std::string default_name;
    std::vector<FileFilter> filters;
    std::string contents;
};

// The title is the message's text now; a later locale change does not retitle it.
Prompt prompt_new(zezi_l10n::Message title);
Prompt prompt_placeholder(Prompt prompt, const TextSource& placeholder);
OpenDialog open_dialog_new();
// Default name "untitled.txt".
SaveDialog save_dialog_new(std::string contents);
SaveDialog save_dialog_default_name(SaveDialog dialog, std::string name);
// Leading dots of the extensions are dropped: ".opml" and "opml" are stored alike.
OpenDialog open_dialog_filter(OpenDialog dialog, std::string name, const std::vector<std::string>& extensions);
SaveDialog save_dialog_filter(SaveDialog dialog, std::string name, const std::vector<std::string>& extensions);

// One dialog's asynchronous operation. Polling it again after it produced its
// answer (or after a poll failed) is a programming error.
class Presentable {
public:
    struct Operation;
    explicit Presentable(std::unique_ptr<Operation> operation);
    Presentable(Presentable&&) noexcept;
    Presentable& operator=(Presentable&&) noexcept;
    ~Presentable();

    // The answer once it is there; shows the modal on the first poll.
    std::optional<std::optional<std::string>> poll(const zezi::TaskWaker& waker);

    auto operator co_await() &&
    {
        return zezi::poll_fn([self = std::move(*this)](const zezi::TaskWaker& waker) mutable { return self.poll(waker); });
    }

private:
    std::unique_ptr<Operation> m_operation;
};

Presentable prompt_into_present(Prompt prompt);
Presentable open_dialog_into_present(OpenDialog dialog);
Presentable save_dialog_into_present(SaveDialog dialog);

struct DialogReadError {
    enum class Kind : std::uint8_t { Unsupported, Io };
    Kind kind = Kind::Io;
    std::string message;
};

// The most of a file an open dialog's answer is read to.
inline constexpr std::size_t kOpenDialogReadLimit = std::size_t{64} << 20;

// The bytes of the file an open dialog answered: a regular file of at most
// kOpenDialogReadLimit bytes; anything else is an error. It blocks on the disk:
// call it off the UI thread.
[[nodiscard]] std::expected<std::string, DialogReadError> open_dialog_read(std::string_view answer);

// Helpers of the file dialogs, exposed for their tests.
// Letters, digits, "-", "." and "_" stay; anything else becomes "_"; empty is "untitled".
std::string sanitise_file_name(std::string_view name);
// A local path for an answer: a decoded "file://" address or a plain path; none
// for an address of another scheme.
std::optional<std::string> picked_path(std::string_view answer);

}  // namespace zezi_pieces

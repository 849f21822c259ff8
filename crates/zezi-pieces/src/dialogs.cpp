// The dialogs' operations: build the presentation request, await the shell's
// answer, and for the save dialog stage the contents in a private temporary file.
#include "zezi_pieces/dialogs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "zezi_base/panic.hpp"
#include "zezi_core/present.hpp"

namespace zezi_pieces {

namespace {

// Turns dialog descriptions into operations that a task polls until the shell answers, and
// interprets the paths that come back. The builder functions fill plain values, the conversions to
// Presentable wrap them in an operation, and the first poll issues the request. A save writes its
// contents to a temporary file before the request and copies it to the chosen place after the
// answer. Opening answers just the chosen text, which open_dialog_read later resolves and reads up
// to a size limit.
std::vector<std::string> without_leading_dots(const std::vector<std::string>& extensions)
{
    std::vector<std::string> out;
    out.reserve(extensions.size());
    // ".tar.gz" becomes "tar.gz". For a text of dots alone the search finds nothing, and the clamp
    // to the length yields an empty string where substr would otherwise throw.
    for (const std::string& ext : extensions) out.push_back(ext.substr(std::min(ext.find_first_not_of('.'), ext.size())));
    return out;
}

// Answers 0 to 15, or -1 for a character that is no hex digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a "file://" address: an empty or "localhost" host, an absolute
// path, percent escapes decoded; none for anything else.
std::optional<std::string> file_uri_path(std::string_view uri)
{
    // The caller has checked the prefix.
    std::string_view rest = uri.substr(std::string_view("file://").size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
    // A raw '?' or '#' would begin a query or fragment, so such an address is refused. Escaped as
    // %3F or %23 they are ordinary path characters.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        // Both digits must be present: in "/a%4" the escape begins at index 2 and 2 + 2 reaches
        // the length 4, so it is refused. "/a%41" passes and gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int hi = hex_value(rest[i + 1]);
        const int lo = hex_value(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char byte = static_cast<char>(hi * 16 + lo);
        // A zero byte would end the path early in the system calls that take it as a C string.
        if (byte == '\0') return std::nullopt;
        path.push_back(byte);
        // Steps over the digits, so decoded text is not decoded again: "%2541" gives "%41".
        i += 2;
    }
    return path;
}

std::string temp_root()
{
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// A folder only the user can enter, made on first use. An existing one must be a
// real folder owned by the user with no access for others (a folder someone
// else planted in a shared temporary folder is refused).
std::optional<std::string> private_temp_folder()
{
    const std::string folder = fmt::format("{}/zezi-save-{}", temp_root(), ::geteuid());
    // An existing folder is no failure yet; the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it leads
    // to a folder.
    if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
    // The mask covers all group and other bits: mode 0700 passes, while 0755 leaves 055 and is
    // refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return std::nullopt;
    return folder;
}

// Writes the contents to a new file (mode 0600, no link followed), replacing an
// earlier file of that name; answers its path.
std::optional<std::string> write_temp_file(std::string_view name, std::string_view contents)
{
    const std::optional<std::string> folder = private_temp_folder();
    if (!folder) return std::nullopt;
    // The process id keeps two running instances from using the same file.
    const std::string path = fmt::format("{}/zezi-save-{}-{}", *folder, ::getpid(), sanitise_file_name(name));
    // An earlier file has to go first because O_EXCL refuses an existing name. Finding none is the
    // normal case.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::nullopt;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    std::size_t written = 0;
    // write may accept only part of the data, so the loop continues from where it stopped. An
    // interrupted call is repeated, and any other failure ends the loop with a short count.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so its result counts too. On failure the
    // partial file is removed.
    const bool closed = ::close(fd) == 0;
    if (written != contents.size() || !closed) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

// Copies `text` code point by code point; an invalid sequence, or a code point
// `keep` refuses, becomes `replacement`.
template <class Keep>
std::string map_code_points(std::string_view text, Keep keep, std::string_view replacement)
{
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Advances i past the sequence and sets c negative when it is malformed, so the loop moves
        // on for invalid bytes as well.
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && keep(c))
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out.append(replacement);
    }
    return out;
}

// The text of a file name for the request.
std::string path_text(std::string_view path)
{
    return map_code_points(path, [](UChar32) { return true; }, "\xEF\xBF\xBD");
}

}  // namespace

// Keeps letters and digits of any script along with '-', '.' and '_'. "my notes?.txt" becomes
// "my_notes_.txt", and as '/' is replaced too, the result is a single path component.
std::string sanitise_file_name(std::string_view name)
{
    std::string out = map_code_points(
        name, [](UChar32 c) { return u_isalnum(c) || c == '-' || c == '.' || c == '_'; }, "_");
    return out.empty() ? std::string("untitled") : out;
}

// A file address is decoded, an answer with any other scheme has no path, and everything else is
// taken as a path unchanged, so a '%' in a plain path stays literal.
std::optional<std::string> picked_path(std::string_view answer)
{
    if (answer.starts_with("file://")) return file_uri_path(answer);
    if (answer.find("://") != std::string_view::npos) return std::nullopt;
    return std::string(answer);
}

// All texts are resolved at this call, so a prompt already made does not follow a later change of
// locale.
Prompt prompt_new(zezi_l10n::Message title)
{
    Prompt prompt;
    prompt.title = message_into_text(std::move(title)).get_untracked();
    prompt.confirm = zezi_l10n::translate("zezi-ok");
    prompt.cancel = zezi_l10n::translate("zezi-cancel");
    return prompt;
}

Prompt prompt_placeholder(Prompt prompt, const TextSource& placeholder)
{
    prompt.placeholder = placeholder.get_untracked();
    return prompt;
}

OpenDialog open_dialog_new() { return OpenDialog{zezi_l10n::translate("zezi-open"), {}}; }

SaveDialog save_dialog_new(std::string contents)
{
    return SaveDialog{zezi_l10n::translate("zezi-save"), "untitled.txt", {}, std::move(contents)};
}

SaveDialog save_dialog_default_name(SaveDialog dialog, std::string name)
{
    dialog.default_name = std::move(name);
    return dialog;
}

// Each call adds one more filter after those already there.
OpenDialog open_dialog_filter(OpenDialog dialog, std::string name, const std::vector<std::string>& extensions)
{
    dialog.filters.push_back(FileFilter{std::move(name), without_leading_dots(extensions)});
    return dialog;
}

SaveDialog save_dialog_filter(SaveDialog dialog, std::string name, const std::vector<std::string>& extensions)
{
    dialog.filters.push_back(FileFilter{std::move(name), without_leading_dots(extensions)});
    return dialog;
}

// ---------------------------------------------------------------- operations

struct Presentable::Operation {
    // NotStarted means no request has been issued, and Waiting that the shell has yet to answer.
    // Finished and Failed are final: polling again panics.
    enum class State : std::uint8_t { NotStarted, Waiting, Finished, Failed };

    virtual ~Operation() = default;
    // The request to show, or none to finish at once with no answer.
    virtual std::optional<zezi::PresentSpec> request() = 0;
    // Called once, when the shell's result has arrived, to turn it into the dialog's answer.
    virtual std::optional<std::string> answer(zezi::PresentResult result) = 0;

    // The outer optional tells whether the dialog is done, the inner one whether it has an answer.
    // An empty outer value means poll again later.
    std::optional<std::optional<std::string>> poll(const zezi::TaskWaker& waker)
    {
        if (state == State::Finished || state == State::Failed)
            zezi::panic("zezi_pieces: a dialog was polled after it finished");
        const State before = state;
        state = State::Failed;  // stays so when this poll throws
        // The request is made on the first poll, so a dialog that is created but not polled shows
        // nothing.
        if (before == State::NotStarted) {
            std::optional<zezi::PresentSpec> spec = request();
            if (!spec) {
                state = State::Finished;
                // Typed explicitly to give a finished result without an answer; std::nullopt here
                // would mean still waiting.
                return std::optional<std::string>();
            }
            future.emplace(zezi::present_begin(std::move(*spec)));
        }
        // The first poll reaches this too, so the new future receives the waker at once.
        std::optional<zezi::PresentResult> result = future->poll(waker);
        if (!result) {
            state = State::Waiting;
            return std::nullopt;
        }
        future.reset();
        std::optional<std::string> out = answer(std::move(*result));
        state = State::Finished;
        return out;
    }

    State state = State::NotStarted;
    std::optional<zezi::PresentFuture> future;
};

namespace {

struct PromptOperation final : Presentable::Operation {
    explicit PromptOperation(Prompt p) : prompt(std::move(p)) {}
    std::optional<zezi::PresentSpec> request() override
    {
        // The texts can be moved out because poll calls request a single time.
        return zezi::present::Prompt{std::move(prompt.title),   std::move(prompt.message),
                                     std::move(prompt.placeholder), std::move(prompt.initial),
                                     std::move(prompt.confirm), std::move(prompt.cancel)};
    }
    std::optional<std::string> answer(zezi::PresentResult result) override
    {
        // A result of any other kind counts as no answer.
        if (auto* text = std::get_if<std::string>(&result)) return std::move(*text);
        return std::nullopt;
    }
    Prompt prompt;
};

// Takes the first path alone; an empty list or another kind of result gives none.
std::optional<std::string> first_of_list(zezi::PresentResult& result)
{
    auto* list = std::get_if<std::vector<std::string>>(&result);
    if (!list || list->empty()) return std::nullopt;
    return std::move(list->front());
}

struct OpenOperation final : Presentable::Operation {
    explicit OpenOperation(OpenDialog d) : dialog(std::move(d)) {}
    std::optional<zezi::PresentSpec> request() override
    {
        return zezi::present::OpenFile{std::move(dialog.title), std::move(dialog.filters)};
    }
    std::optional<std::string> answer(zezi::PresentResult result) override { return first_of_list(result); }
    OpenDialog dialog;
};

struct SaveOperation final : Presentable::Operation {
    explicit SaveOperation(SaveDialog d) : dialog(std::move(d)) {}
    std::optional<zezi::PresentSpec> request() override
    {
        // The contents are written before anything is shown. If that fails, the dialog ends
        // without an answer and does not appear.
        std::optional<std::string> path = write_temp_file(dialog.default_name, dialog.contents);
        if (!path) return std::nullopt;
        temp_path = std::move(*path);
        // The request gets a copy of the path with invalid UTF-8 replaced, while temp_path keeps
        // the exact bytes for the file operations in answer.
        return zezi::present::SaveFile{std::move(dialog.title), std::move(dialog.default_name), path_text(temp_path),
                                       std::move(dialog.filters)};
    }
    std::optional<std::string> answer(zezi::PresentResult result) override
    {
        std::optional<std::string> chosen = first_of_list(result);
        std::error_code ignored;
        const std::optional<std::string> destination = chosen ? picked_path(*chosen) : std::nullopt;
        // The chosen file can be the temporary file itself. It is then neither copied nor removed,
        // as removing it would delete the saved contents.
        const bool is_temp = destination && std::filesystem::equivalent(*destination, temp_path, ignored);
        if (destination && !is_temp)
            std::filesystem::copy_file(temp_path, *destination, std::filesystem::copy_options::overwrite_existing,
                                       ignored);
        // Also runs when the dialog was cancelled or the answer has no usable path, so the
        // temporary file does not stay behind.
        if (!is_temp) std::filesystem::remove(temp_path, ignored);
        return chosen;
    }
    SaveDialog dialog;
    std::string temp_path;
};

}  // namespace

// These members are defined here because Operation is complete only in this place, and unique_ptr
// needs the complete type to delete it.
Presentable::Presentable(std::unique_ptr<Operation> operation) : m_operation(std::move(operation)) {}
Presentable::Presentable(Presentable&&) noexcept = default;
Presentable& Presentable::operator=(Presentable&&) noexcept = default;
Presentable::~Presentable() = default;

std::optional<std::optional<std::string>> Presentable::poll(const zezi::TaskWaker& waker)
{
    if (!m_operation) zezi::panic("zezi_pieces: polled a moved-from dialog");
    return m_operation->poll(waker);
}

Presentable prompt_into_present(Prompt prompt) { return Presentable(std::make_unique<PromptOperation>(std::move(prompt))); }
Presentable open_dialog_into_present(OpenDialog dialog)
{
    return Presentable(std::make_unique<OpenOperation>(std::move(dialog)));
}
Presentable save_dialog_into_present(SaveDialog dialog)
{
    return Presentable(std::make_unique<SaveOperation>(std::move(dialog)));
}

std::expected<std::string, DialogReadError> open_dialog_read(std::string_view answer)
{
    const std::optional<std::string> path = picked_path(answer);
    if (!path)
        return std::unexpected(
            DialogReadError{DialogReadError::Kind::Unsupported, "content:// URIs are not directly readable"});
    const auto failed = [](std::string message) {
        return std::unexpected(DialogReadError{DialogReadError::Kind::Io, std::move(message)});
    };
    // Non-blocking: opening a FIFO must not wait for a writer.
    const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    // Closes the descriptor on each return from here on.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Examines the open descriptor instead of the path, so the file checked is the one that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed("it is not a regular file");
    const auto too_large = [&] { return failed(fmt::format("it is larger than {} MB", kOpenDialogReadLimit >> 20)); };
    // Refuses a large file by its reported size before any buffer is allocated.
    if (static_cast<std::uintmax_t>(st.st_size) > kOpenDialogReadLimit) return too_large();
    // The file may grow while it is read: one byte past the limit tells.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled <= kOpenDialogReadLimit) {
        // A file of 100 bytes starts with a buffer of 101, and the spare byte lets the next read
        // report the end. If the file has grown to fill it, the buffer doubles to 202, capped at
        // one past the limit. A buffer filled to that cap ends the loop, so read is not called
        // with zero room.
        if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2, kOpenDialogReadLimit + 1));
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(std::strerror(errno));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > kOpenDialogReadLimit) return too_large();
    // Drops the unused tail of the buffer.
    bytes.resize(filled);
    return bytes;
}

}  // namespace zezi_pieces

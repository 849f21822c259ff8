/*
 * Recognises the words of a date by looking them up in tables of lower case names, with the
 * languages pooled, so the caller need not know which language a date is in. month_of and
 * is_weekday bring the word to lower case with lower_word and search a container built from their
 * table at the first call, while is_pm compares with a few spellings directly. A word can be in
 * both tables, and neither function settles which is meant: that is left to the caller, which has
 * the rest of the date to go by.
 */
#include "date_words.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "utf8.hpp"

namespace vozidero_feed::date_words {

namespace {

// The lower case of the letters the names below use: ASCII, Latin-1 and Latin
// Extended-A (where upper and lower case letters alternate in pairs).
char32_t lower_letter(char32_t c)
{
    // In both ranges the lower case lies 0x20 above the capital, so U+00C9 becomes U+00E9. U+00D7
    // is the multiplication sign, which sits among the capitals and has no lower case.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    // The capitals change parity within the block: U+010C, even, goes to U+010D, but U+0141, odd,
    // goes to U+0142. U+0138, U+0149 and U+0178 lie between the ranges because their neighbour is
    // not their other case; they pass unchanged.
    const bool even_upper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((even_upper && c % 2 == 0) || (odd_upper && c % 2 == 1)) return c + 1;
    return c;
}

// Only the word asked for is lowered, not the tables, so a name added to them must already be in
// lower case or it is not found. Accents are kept: "FÉVRIER" becomes "février", and "fevrier" is
// known only because a row spells it that way.
std::string lower_word(std::string_view word)
{
    std::string out;
    out.reserve(word.size());
    for (std::size_t pos = 0; pos < word.size();) {
        const auto byte = static_cast<unsigned char>(word[pos]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(lower_letter(byte)));
            ++pos;
        } else {
            // Nothing here advances pos for a character beyond ASCII, so the loop relies on
            // decode_next to move it past the bytes it read.
            utf8::append(out, lower_letter(utf8::decode_next(word, pos)));
        }
    }
    return out;
}

// Month names, January first: each language's full names, its short ones and, where
// it has them, the genitive (Polish and Czech write "16 listopada") and the spellings
// without accents. An empty name is none.
constexpr std::array<std::string_view, 12> kMonths[] = {
    // English
    {"january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
     "november", "december"},
    {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"},
    {"", "", "", "", "", "", "", "", "sept", "", "", ""},
    // Italian
    {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre",
     "novembre", "dicembre"},
    {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
    // German
    {"januar", "februar", "märz", "april", "mai", "juni", "juli", "august", "september", "oktober",
     "november", "dezember"},
    {"jan", "feb", "mär", "apr", "mai", "jun", "jul", "aug", "sep", "okt", "nov", "dez"},
    {"jänner", "", "mrz", "", "", "", "", "", "", "", "", ""},
    {"", "", "maerz", "", "", "", "", "", "", "", "", ""},
    // French
    {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
     "novembre", "décembre"},
    {"janv", "févr", "mars", "avr", "mai", "juin", "juil", "août", "sept", "oct", "nov", "déc"},
    {"janvier", "fevrier", "mars", "avril", "mai", "juin", "juillet", "aout", "septembre", "octobre",
     "novembre", "decembre"},
    {"janv", "fevr", "", "", "", "", "", "", "", "", "", ""},
    {"", "fév", "", "", "", "", "", "", "", "", "", ""},
    // Spanish
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
     "noviembre", "diciembre"},
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
    {"", "", "", "", "", "", "", "", "setiembre", "", "", ""},
    // Portuguese
    {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro",
     "novembro", "dezembro"},
    {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"},
    {"", "", "marco", "", "", "", "", "", "", "", "", ""},
    // Dutch
    {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober",
     "november", "december"},
    {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
    // Polish
    {"styczeń", "luty", "marzec", "kwiecień", "maj", "czerwiec", "lipiec", "sierpień", "wrzesień",
     "październik", "listopad", "grudzień"},
    {"stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia", "września",
     "października", "listopada", "grudnia"},
    {"sty", "lut", "mar", "kwi", "maj", "cze", "lip", "sie", "wrz", "paź", "lis", "gru"},
    // Czech
    {"leden", "únor", "březen", "duben", "květen", "červen", "červenec", "srpen", "září", "říjen", "listopad",
     "prosinec"},
    {"ledna", "února", "března", "dubna", "května", "června", "července", "srpna", "září", "října",
     "listopadu", "prosince"},
    {"led", "úno", "bře", "dub", "kvě", "čvn", "čvc", "srp", "zář", "říj", "lis", "pro"},
    // Swedish
    {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober",
     "november", "december"},
    {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
};

// Weekday names, Monday first, as the months are.
constexpr std::array<std::string_view, 7> kWeekdays[] = {
    // English; the short names also with a fourth letter ("Tues", "Thur")
    {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"},
    {"mon", "tue", "wed", "thu", "fri", "sat", "sun"},
    // Italian
    {"lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"},
    {"lunedi", "martedi", "mercoledi", "giovedi", "venerdi", "", ""},
    {"lun", "mar", "mer", "gio", "ven", "sab", "dom"},
    // German
    {"montag", "dienstag", "mittwoch", "donnerstag", "freitag", "samstag", "sonntag"},
    {"", "", "", "", "", "sonnabend", ""},
    {"mo", "di", "mi", "do", "fr", "sa", "so"},
    {"mon", "die", "mit", "don", "fre", "sam", "son"},
    // French
    {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"},
    {"lun", "mar", "mer", "jeu", "ven", "sam", "dim"},
    // Spanish
    {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"},
    {"", "", "miercoles", "", "", "sabado", ""},
    {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"},
    {"", "", "mie", "", "", "sab", ""},
    // Portuguese
    {"segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado", "domingo"},
    {"segunda", "terça", "quarta", "quinta", "sexta", "sabado", ""},
    {"", "terca-feira", "", "", "", "", ""},
    {"", "terca", "", "", "", "", ""},
    {"seg", "ter", "qua", "qui", "sex", "sáb", "dom"},
    // Dutch
    {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"},
    {"ma", "di", "wo", "do", "vr", "za", "zo"},
    // Polish; its short Friday "pt" is a zone after a time (and as the first word,
    // ignored anyway)
    {"poniedziałek", "wtorek", "środa", "czwartek", "piątek", "sobota", "niedziela"},
    {"pon", "wt", "śr", "czw", "", "sob", "nd"},
    {"pn", "wto", "śro", "", "pią", "", "niedz"},
    // Czech
    {"pondělí", "úterý", "středa", "čtvrtek", "pátek", "sobota", "neděle"},
    {"po", "út", "st", "čt", "pá", "so", "ne"},
    // Swedish
    {"måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag", "söndag"},
    {"mån", "tis", "ons", "tor", "fre", "lör", "sön"},
};

}  // namespace

std::optional<unsigned> month_of(std::string_view word)
{
    // Every date of a feed asks: one lookup instead of a walk through the table.
    static const std::unordered_map<std::string_view, unsigned> kByName = [] {
        // The keys are views of the string literals in the table, which last as long as the
        // program, so no name is copied.
        std::unordered_map<std::string_view, unsigned> names;
        for (const auto& row : kMonths) {
            for (unsigned i = 0; i < 12; ++i) {
                // An empty cell only keeps the later names in their columns; stored, it would make
                // an empty word a month. The column gives the number: "nov" at index 10 stands for
                // 11. Where languages share a name, emplace keeps the first entry.
                if (!row[i].empty()) names.emplace(row[i], i + 1);
            }
        }
        return names;
    }();
    // The lowered copy is gone after this statement, which does no harm: the iterator points into
    // the map, not into the word.
    const auto found = kByName.find(lower_word(word));
    if (found == kByName.end()) return std::nullopt;
    return found->second;
}

// Tells only that the word is a weekday, not which one: the set drops the column a name came from.
// An unknown word gives false.
bool is_weekday(std::string_view word)
{
    static const std::unordered_set<std::string_view> kNames = [] {
        std::unordered_set<std::string_view> names;
        for (const auto& row : kWeekdays) {
            for (const std::string_view name : row) {
                if (!name.empty()) names.insert(name);
            }
        }
        return names;
    }();
    // Kept in a variable because the view below points into it.
    const std::string l = lower_word(word);
    const std::string_view start = std::string_view(l).substr(0, 3);
    // Row 1 must stay the row of English short names, as it is picked by its index. Each of them
    // passes with whatever fourth letter follows: "Tues" is cut to "tue" and found. The size
    // counts bytes, so "sáb" also gets here with four, but its first three bytes match no English
    // name and the set below finds it.
    if (l.size() == 4 && std::ranges::find(kWeekdays[1], start) != kWeekdays[1].end()) return true;
    return kNames.contains(l);
}

// Three answers: false for the morning, true for the afternoon, no value for another word. A
// caller must test for a value first, since false is a match too. The whole word has to match, so
// anything glued to it, such as a zone, must be cut off before.
std::optional<bool> is_pm(std::string_view word)
{
    // The form without the last dot is needed because the RFC 822 reader strips a trailing dot
    // from a word before it asks: "a.m." arrives as "a.m".
    for (const std::string_view am : {"am", "a.m", "a.m."}) {
        if (utf8::equal_ignoring_ascii_case(word, am)) return false;
    }
    for (const std::string_view pm : {"pm", "p.m", "p.m."}) {
        if (utf8::equal_ignoring_ascii_case(word, pm)) return true;
    }
    return std::nullopt;
}

}  // namespace vozidero_feed::date_words

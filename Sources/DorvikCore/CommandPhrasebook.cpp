/*
 * Holds ten constant phrase tables, picks the tables for a dictation language, and folds spoken
 * text into the words that readers compare. phrases() maps a language identifier to its table
 * through the code DictationLanguage::languageCode returns. active() puts that table ahead of
 * English, and CommandParser walks the result in order. Entries are written in ordinary spelling,
 * with accents and capitals, and each comparison goes through fold. A written entry therefore only
 * has to fold to the same words as the spoken text.
 */
#include "DorvikCore/CommandPhrasebook.hpp"

#include "DorvikCore/DictationLanguage.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::CommandPhrasebook {

namespace UT = platform::UnicodeText;

// The tables are data: each field in declaration order, phrases exactly as they are spoken.
// Function-local statics make each one once, on first use, safely across threads.

const CommandPhrases& english() {
  // The lists are filled by position, so a member moved within CommandPhrases shifts every later
  // list in all ten tables. English has no rewrite prefixes, make words or shortcuts:
  // CommandParser::parse handles English rewrites with rewriteRequest and skips this table for
  // local rewrites. English also lists no filler words. Its numbers give one spelling each for
  // zero to ten.
  static const CommandPhrases table{
      "en",
      /* undo */ {"undo", "undo that"},
      /* deleteLastWord */ {"delete last word", "delete the last word"},
      /* deleteLastSentence */ {"delete last sentence", "delete the last sentence"},
      /* capitalise */ {"capitalise that", "capitalize that"},
      /* scratch */ {"scratch that", "delete that"},
      /* changeVerbs */ {"change"},
      /* changeConnectors */ {"to"},
      /* rewritePrefixes */ {},
      /* makePrefixes */ {},
      /* makeMarkers */ {},
      /* makeWords */ {},
      /* rewriteShortcuts */ {},
      /* newLine */ {"new line"},
      /* newParagraph */ {"new paragraph"},
      /* fillers */ {},
      /* numbers */ {{"zero"}, {"one"}, {"two"}, {"three"}, {"four"}, {"five"}, {"six"}, {"seven"}, {"eight"}, {"nine"}, {"ten"}},
      /* inflected */ false,
  };
  return table;
}

const CommandPhrases& french() {
  // Capitalise accepts the lone word "majuscules"; fixed commands match whole utterances, so only
  // a transcript that is exactly that word becomes the command. "rends-le" is a single word,
  // because fold splits only at whitespace, so it matches only when transcribed with the hyphen.
  // The connector "en" is common, and every occurrence inside a change request adds another
  // candidate.
  static const CommandPhrases table{
      "fr",
      /* undo */ {"annule ça", "annuler ça"},
      /* deleteLastWord */ {"supprime le dernier mot", "efface le dernier mot"},
      /* deleteLastSentence */ {"supprime la dernière phrase", "efface la dernière phrase"},
      /* capitalise */ {"mets des majuscules", "majuscules"},
      /* scratch */ {"efface ça", "supprime ça"},
      /* changeVerbs */ {"remplace", "change"},
      /* changeConnectors */ {"par", "en"},
      /* rewritePrefixes */ {"réécris ça", "réécris", "reformule ça", "reformule"},
      /* makePrefixes */ {"rends ça", "rends-le"},
      /* makeMarkers */ {"plus", "moins"},
      /* makeWords */ {"court", "courte", "long", "longue", "formel", "formelle", "poli", "polie", "simple", "clair", "claire", "concis", "concise", "amical", "professionnel", "professionnelle"},
      /* rewriteShortcuts */ {"raccourcis ça", "raccourcis", "simplifie ça"},
      /* newLine */ {"à la ligne", "nouvelle ligne"},
      /* newParagraph */ {"nouveau paragraphe"},
      /* fillers */ {"euh", "heu", "hum", "hm"},
      /* numbers */ {{"zéro"}, {"un"}, {"deux"}, {"trois"}, {"quatre"}, {"cinq"}, {"six"}, {"sept"}, {"huit"}, {"neuf"}, {"dix"}},
      /* inflected */ false,
  };
  return table;
}

const CommandPhrases& german() {
  // Nouns keep their capitals ("Wort", "Satz", "Zeile"), but fold folds case, so they still match
  // lowercase transcripts. "rückgängig" on its own is a full undo command. Number two is written
  // "zwei", and "zwo" is also recognised. Most make words are comparatives listed directly, so
  // "mach das kürzer" needs no marker.
  static const CommandPhrases table{
      "de",
      /* undo */ {"rückgängig", "mach das rückgängig", "rückgängig machen"},
      /* deleteLastWord */ {"lösche das letzte Wort", "letztes Wort löschen"},
      /* deleteLastSentence */ {"lösche den letzten Satz", "letzten Satz löschen"},
      /* capitalise */ {"großschreiben", "schreib das groß"},
      /* scratch */ {"streich das", "lösche das"},
      /* changeVerbs */ {"ändere", "ersetze"},
      /* changeConnectors */ {"in", "durch", "zu"},
      /* rewritePrefixes */ {"schreib das um", "formuliere das um", "formuliere das", "formulier das"},
      /* makePrefixes */ {"mach das", "mache das"},
      /* makeMarkers */ {"mehr", "weniger"},
      /* makeWords */ {"kürzer", "länger", "förmlicher", "höflicher", "einfacher", "klarer", "freundlicher", "lockerer", "formell", "formeller", "professioneller", "knapper"},
      /* rewriteShortcuts */ {"kürze das", "kürz das"},
      /* newLine */ {"neue Zeile"},
      /* newParagraph */ {"neuer Absatz"},
      /* fillers */ {"äh", "ähm", "öh", "öhm", "hm"},
      /* numbers */ {{"null"}, {"eins"}, {"zwei", "zwo"}, {"drei"}, {"vier"}, {"fünf"}, {"sechs"}, {"sieben"}, {"acht"}, {"neun"}, {"zehn"}},
      /* inflected */ false,
  };
  return table;
}

const CommandPhrases& spanish() {
  // The make prefix "hazlo" is one word, so in "hazlo más corto" the two words after it are the
  // marker "más" and the adjective "corto", both compared folded. "deshacer" on its own is an undo
  // command.
  static const CommandPhrases table{
      "es",
      /* undo */ {"deshaz eso", "deshacer", "deshazlo"},
      /* deleteLastWord */ {"borra la última palabra", "elimina la última palabra"},
      /* deleteLastSentence */ {"borra la última frase", "elimina la última frase"},
      /* capitalise */ {"pon mayúsculas", "con mayúsculas"},
      /* scratch */ {"borra eso", "elimina eso"},
      /* changeVerbs */ {"cambia", "reemplaza", "sustituye"},
      /* changeConnectors */ {"por"},
      /* rewritePrefixes */ {"reescribe eso", "reescríbelo", "reformula eso", "reformúlalo"},
      /* makePrefixes */ {"hazlo", "haz eso"},
      /* makeMarkers */ {"más", "menos"},
      /* makeWords */ {"corto", "corta", "largo", "larga", "formal", "informal", "educado", "educada", "simple", "sencillo", "claro", "clara", "conciso", "concisa", "amable", "profesional"},
      /* rewriteShortcuts */ {"acórtalo", "acorta eso", "simplifícalo"},
      /* newLine */ {"nueva línea"},
      /* newParagraph */ {"nuevo párrafo"},
      /* fillers */ {"eh", "ehm", "em", "hm"},
      /* numbers */ {{"cero"}, {"uno"}, {"dos"}, {"tres"}, {"cuatro"}, {"cinco"}, {"seis"}, {"siete"}, {"ocho"}, {"nueve"}, {"diez"}},
      /* inflected */ false,
  };
  return table;
}

const CommandPhrases& italian() {
  // Elided forms such as "l'ultima" stay one word, because fold trims punctuation only at word
  // ends. fold also writes U+2019 as an ASCII apostrophe, so a transcript spelling "l’ultima"
  // compares with these entries. "in" is a change connector here, as in German and Dutch.
  static const CommandPhrases table{
      "it",
      /* undo */ {"annulla questo", "annullalo"},
      /* deleteLastWord */ {"cancella l'ultima parola", "elimina l'ultima parola"},
      /* deleteLastSentence */ {"cancella l'ultima frase", "elimina l'ultima frase"},
      /* capitalise */ {"metti le maiuscole", "con le maiuscole"},
      /* scratch */ {"cancella questo", "cancellalo"},
      /* changeVerbs */ {"cambia", "sostituisci"},
      /* changeConnectors */ {"con", "in"},
      /* rewritePrefixes */ {"riscrivi questo", "riscrivilo", "riformula questo", "riformulalo"},
      /* makePrefixes */ {"rendilo", "rendi questo"},
      /* makeMarkers */ {"più", "meno"},
      /* makeWords */ {"breve", "corto", "corta", "lungo", "lunga", "formale", "informale", "cortese", "educato", "semplice", "chiaro", "chiara", "conciso", "concisa", "professionale", "gentile"},
      /* rewriteShortcuts */ {"accorcialo", "accorcia questo", "semplificalo"},
      /* newLine */ {"a capo", "nuova riga"},
      /* newParagraph */ {"nuovo paragrafo"},
      /* fillers */ {"ehm", "eh", "uhm", "hm"},
      /* numbers */ {{"zero"}, {"uno"}, {"due"}, {"tre"}, {"quattro"}, {"cinque"}, {"sei"}, {"sette"}, {"otto"}, {"nove"}, {"dieci"}},
      /* inflected */ false,
  };
  return table;
}

const CommandPhrases& dutch() {
  // Capitalise includes the lone word "hoofdletters", which triggers only as a whole utterance.
  // The rewrite shortcut "kort dat in" must match all three folded words, with nothing before or
  // after.
  static const CommandPhrases table{
      "nl",
      /* undo */ {"ongedaan maken", "maak dat ongedaan", "maak ongedaan"},
      /* deleteLastWord */ {"verwijder het laatste woord", "wis het laatste woord"},
      /* deleteLastSentence */ {"verwijder de laatste zin", "wis de laatste zin"},
      /* capitalise */ {"met hoofdletters", "hoofdletters"},
      /* scratch */ {"schrap dat", "verwijder dat", "wis dat"},
      /* changeVerbs */ {"verander", "vervang"},
      /* changeConnectors */ {"in", "door"},
      /* rewritePrefixes */ {"herschrijf dat", "herschrijf dit", "herformuleer dat"},
      /* makePrefixes */ {"maak dat", "maak dit"},
      /* makeMarkers */ {"meer", "minder"},
      /* makeWords */ {"korter", "langer", "formeler", "beleefder", "eenvoudiger", "duidelijker", "vriendelijker", "zakelijker", "informeler", "formeel", "beknopter"},
      /* rewriteShortcuts */ {"kort dat in", "vereenvoudig dat"},
      /* newLine */ {"nieuwe regel"},
      /* newParagraph */ {"nieuwe alinea"},
      /* fillers */ {"eh", "ehm", "uh", "uhm", "hm"},
      /* numbers */ {{"nul"}, {"één"}, {"twee"}, {"drie"}, {"vier"}, {"vijf"}, {"zes"}, {"zeven"}, {"acht"}, {"negen"}, {"tien"}},
      /* inflected */ false,
  };
  return table;
}

const CommandPhrases& portuguese() {
  // Many verbs are listed in two forms, such as "muda" and "mude" or "apaga" and "apague", and
  // either is recognised. Numbers one and two have two spellings each; "um" and "dois", listed
  // first, are the ones written.
  static const CommandPhrases table{
      "pt",
      /* undo */ {"desfaz isso", "desfaça isso", "desfazer"},
      /* deleteLastWord */ {"apaga a última palavra", "apague a última palavra"},
      /* deleteLastSentence */ {"apaga a última frase", "apague a última frase"},
      /* capitalise */ {"põe maiúsculas", "coloca maiúsculas", "coloque maiúsculas"},
      /* scratch */ {"apaga isso", "apague isso"},
      /* changeVerbs */ {"muda", "mude", "troca", "troque", "substitui", "substitua"},
      /* changeConnectors */ {"para", "por"},
      /* rewritePrefixes */ {"reescreve isso", "reescreva isso", "reformula isso", "reformule isso"},
      /* makePrefixes */ {"torna isso", "torne isso", "deixa isso", "deixe isso"},
      /* makeMarkers */ {"mais", "menos"},
      /* makeWords */ {"curto", "curta", "longo", "longa", "formal", "informal", "educado", "educada", "simples", "claro", "clara", "conciso", "concisa", "profissional", "gentil"},
      /* rewriteShortcuts */ {"encurta isso", "encurte isso", "simplifica isso", "simplifique isso"},
      /* newLine */ {"nova linha"},
      /* newParagraph */ {"novo parágrafo"},
      /* fillers */ {"hã", "ahn", "hum", "hm"},
      /* numbers */ {{"zero"}, {"um", "uma"}, {"dois", "duas"}, {"três"}, {"quatro"}, {"cinco"}, {"seis"}, {"sete"}, {"oito"}, {"nove"}, {"dez"}},
      /* inflected */ false,
  };
  return table;
}

const CommandPhrases& polish() {
  // inflected is true, so a change phrase not found as spoken is tried again with word stems.
  // Numbers one and two list several spellings, and the first is the one written. The fillers
  // include the one-letter words "y" and "e".
  static const CommandPhrases table{
      "pl",
      /* undo */ {"cofnij to"},
      /* deleteLastWord */ {"usuń ostatnie słowo", "skasuj ostatnie słowo"},
      /* deleteLastSentence */ {"usuń ostatnie zdanie", "skasuj ostatnie zdanie"},
      /* capitalise */ {"wielkie litery", "z wielkiej litery"},
      /* scratch */ {"usuń to", "skasuj to", "wymaż to"},
      /* changeVerbs */ {"zmień", "zamień"},
      /* changeConnectors */ {"na"},
      /* rewritePrefixes */ {"przepisz to", "przeredaguj to", "przeformułuj to"},
      /* makePrefixes */ {"zrób to", "napisz to"},
      /* makeMarkers */ {"bardziej", "mniej"},
      /* makeWords */ {"krótsze", "krócej", "dłuższe", "dłużej", "formalne", "formalnie", "uprzejme", "uprzejmie", "grzeczniej", "prościej", "prostsze", "jaśniej", "jaśniejsze", "zwięźlej", "profesjonalnie"},
      /* rewriteShortcuts */ {"skróć to", "uprość to"},
      /* newLine */ {"nowa linia", "nowy wiersz"},
      /* newParagraph */ {"nowy akapit"},
      /* fillers */ {"y", "e", "em", "hm"},
      /* numbers */ {{"zero"}, {"jeden", "jedna", "jedno"}, {"dwa", "dwie"}, {"trzy"}, {"cztery"}, {"pięć"}, {"sześć"}, {"siedem"}, {"osiem"}, {"dziewięć"}, {"dziesięć"}},
      /* inflected */ true,
  };
  return table;
}

const CommandPhrases& ukrainian() {
  // Five and nine are each listed with an ASCII apostrophe, U+02BC and U+2019. fold writes the
  // last two as ASCII, so all three spellings fold to the same word, and the first, ASCII,
  // spelling is the one written. Markers include both the short and the long comparison forms.
  // inflected is true.
  static const CommandPhrases table{
      "uk",
      /* undo */ {"скасуй це", "відміни це"},
      /* deleteLastWord */ {"видали останнє слово", "зітри останнє слово"},
      /* deleteLastSentence */ {"видали останнє речення", "зітри останнє речення"},
      /* capitalise */ {"з великої літери", "великі літери"},
      /* scratch */ {"видали це", "зітри це"},
      /* changeVerbs */ {"заміни", "зміни"},
      /* changeConnectors */ {"на"},
      /* rewritePrefixes */ {"перепиши це", "перефразуй це"},
      /* makePrefixes */ {"зроби це", "напиши це"},
      /* makeMarkers */ {"більш", "менш", "більше", "менше"},
      /* makeWords */ {"коротшим", "коротше", "довшим", "довше", "офіційніше", "офіційним", "ввічливіше", "ввічливим", "простіше", "простішим", "чіткіше", "зрозуміліше", "лаконічніше", "формальніше"},
      /* rewriteShortcuts */ {"скороти це", "спрости це"},
      /* newLine */ {"новий рядок"},
      /* newParagraph */ {"новий абзац"},
      /* fillers */ {"е", "ем", "гм"},
      /* numbers */ {{"нуль"}, {"один", "одна", "одне"}, {"два", "дві"}, {"три"}, {"чотири"}, {"п'ять", "пʼять", "п’ять"}, {"шість"}, {"сім"}, {"вісім"}, {"дев'ять", "девʼять", "дев’ять"}, {"десять"}},
      /* inflected */ true,
  };
  return table;
}

const CommandPhrases& russian() {
  // Markers list both short and long comparison forms, so either may stand between a make prefix
  // and its adjective. newLine includes the three-word phrase "с новой строки". inflected is true,
  // as for Polish and Ukrainian.
  static const CommandPhrases table{
      "ru",
      /* undo */ {"отмени это"},
      /* deleteLastWord */ {"удали последнее слово", "сотри последнее слово"},
      /* deleteLastSentence */ {"удали последнее предложение", "сотри последнее предложение"},
      /* capitalise */ {"с большой буквы", "с заглавной буквы"},
      /* scratch */ {"удали это", "сотри это"},
      /* changeVerbs */ {"замени", "измени", "поменяй"},
      /* changeConnectors */ {"на"},
      /* rewritePrefixes */ {"перепиши это", "перефразируй это"},
      /* makePrefixes */ {"сделай это", "напиши это"},
      /* makeMarkers */ {"более", "менее", "больше", "меньше"},
      /* makeWords */ {"короче", "длиннее", "официальнее", "официальным", "формальнее", "вежливее", "вежливым", "проще", "понятнее", "яснее", "лаконичнее"},
      /* rewriteShortcuts */ {"сократи это", "упрости это"},
      /* newLine */ {"новая строка", "с новой строки"},
      /* newParagraph */ {"новый абзац"},
      /* fillers */ {"э", "эм", "гм"},
      /* numbers */ {{"ноль"}, {"один", "одна", "одно"}, {"два", "две"}, {"три"}, {"четыре"}, {"пять"}, {"шесть"}, {"семь"}, {"восемь"}, {"девять"}, {"десять"}},
      /* inflected */ true,
  };
  return table;
}

// Built once from references to the function-local tables, which live until the program exits. The
// order, English first, is the order in which phrases() searches.
const PhraseTables& all() {
  static const PhraseTables tables{english(), french(),     german(), spanish(),   italian(),
                                   dutch(),   portuguese(), polish(), ukrainian(), russian()};
  return tables;
}

// Reduces the identifier to a code with DictationLanguage::languageCode, then returns the first
// table with that code by linear search. Any code without a table gives nothing.
std::optional<std::reference_wrapper<const CommandPhrases>> phrases(std::string_view language) {
  const std::string code = DictationLanguage::languageCode(language);
  for (const CommandPhrases& table : all())
    if (table.code == code) return table;
  return std::nullopt;
}

// An absent, unknown or English language gives English alone. Any other known language gives its
// table first, then English, so English commands work in every dictation. The English check keeps
// the English table from being listed twice.
PhraseTables active(const std::optional<std::string>& language) {
  if (language) {
    if (const auto table = phrases(*language); table && table->get().code != english().code)
      return {*table, english()};
  }
  return {english()};
}

// Folds the whole text first, then walks it one scalar at a time. Whitespace ends a word, U+2019
// and U+02BC become an ASCII apostrophe, and any other scalar's bytes are copied unchanged. Each
// finished word has punctuation trimmed from both ends and is dropped if nothing is left. So "Undo
// that!" gives the two words of "undo that", and a lone dash gives no word.
std::vector<std::string> fold(std::string_view text) {
  const std::string folded = UT::folded(text);
  std::vector<std::string> words;
  std::string word;
  const auto finish = [&] {
    const std::string_view trimmed = UT::trimmedPunctuation(word);
    if (!trimmed.empty()) words.emplace_back(trimmed);
    word.clear();
  };
  std::size_t offset = 0;
  while (offset < folded.size()) {
    const std::size_t start = offset;
    // decode moves offset past one scalar, so the bytes from start to offset are exactly that
    // scalar, and multi-byte scalars are copied whole.
    const char32_t c = UT::decode(folded, offset);
    if (UT::isWhitespace(c)) {
      finish();
    } else if (c == U'\u2019' || c == U'\u02BC') {
      word += '\'';
    } else {
      word.append(folded, start, offset - start);
    }
  }
  // The last word has no whitespace after it, so it is finished here; for empty text this adds
  // nothing and the result is empty.
  finish();
  return words;
}

}  // namespace dorvik::CommandPhrasebook

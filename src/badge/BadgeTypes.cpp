/*
 * Defines the two tables declared in the header and their lookups. Each entry is built by
 * FixedText's constexpr constructor during constant initialisation, so a text longer than its
 * field (23 characters for a type name, 26 for a message) stops compilation. The lookups index by
 * code and return the entry's text through its length byte, so the zero padding after the text
 * never reaches the caller.
 */
#include "badge/BadgeTypes.h"

namespace brindor {

// The stored tables, byte for byte: the accents are single Windows-1252
// bytes, two messages keep a trailing blank, and "Mauvaise heure" and
// "Badge inactif" each occur twice.
// Both were declared extern in the header, so these constant definitions
// keep external linkage.
constexpr std::array<BadgeTypeNameField, 13> BadgeTypeNames{
    "", "ID", "HD", "DCN", "PROX", "Inconnue", "CRIC", "ProxLattes", "QRV10", "QRV12", "ARD", "BI_", "MYFARE",
};

// One message a line, split literals kept together.
// clang-format off
constexpr std::array<ResultMessageField, 60> ResultMessages{
    "Passage Autoris\xE9",                 // 0
    "Droits \xE9puis\xE9s",                // 1
    "Service Ferm\xE9",                    // 2
    "Mauvais Jour",                        // 3
    "Mauvaise heure",                      // 4
    "Badge inconnu",                       // 5
    "Badge invalide",                      // 6
    "Badge suspendu",                      // 7
    "Pas de prestation",                   // 8
    "Badge d\xE9j\xE0 utilis\xE9",         // 9
    "D\xE9j\xE0 pass\xE9",                 // 10
    "Badge jetable interdit",              // 11
    "Tarif indisponible",                  // 12
    "Badge Inapplicable",                  // 13
    "Parking complet",                     // 14
    "R\xE9servation ferm\xE9" "e",         // 15
    "D\xE9j\xE0 r\xE9serv\xE9",            // 16
    "Repas non r\xE9serv\xE9",             // 17
    "Op\xE9ration en cours",               // 18
    "Introduire le badge",                 // 19
    "Touche inconnue",                     // 20
    "Touche interdite",                    // 21
    "Aucun article",                       // 22
    "Donn\xE9" "es occup\xE9" "es",        // 23
    "Capacit\xE9 d\xE9pass\xE9" "e",       // 24
    "Date D\xE9pass\xE9" "e",              // 25
    "Montant invalide",                    // 26
    "Acces interdit",                      // 27
    "Mauvaise heure",                      // 28
    "Maximun Hebdomadaire",                // 29
    "Mauvais lecteur",                     // 30
    "Pas de passage ",                     // 31
    "Impossible forcer refus",             // 32
    "Hors horaire prestation",             // 33
    "Lecteur non r\xE9" "f\xE9renc\xE9",   // 34
    "Pas de repas associ\xE9",             // 35
    "Repas sans r\xE9servation",           // 36
    "Erreur syst\xE8me ",                  // 37
    "Service non renseign\xE9",            // 38
    "Serveur ne r\xE9pond pas",            // 39
    "Badge inactif",                       // 40
    "Badge non initialis\xE9",             // 41
    "Lecteur Ferm\xE9",                    // 42
    "Refus",                               // 43
    "Badge inactif",                       // 44
    "Pr\xE9sence enregistr\xE9" "e",       // 45
    "Information",                         // 46
    "Base Non Connecte",                   // 47
    "DataBase Error",                      // 48
    "ErreurCreatePassage",                 // 49
    "session inconnue",                    // 50
    "passe_inconnu",                       // 51
    "Non traiter",                         // 52
    "Badge_technique",                     // 53
    "Serveur non connect\xE9",             // 54
    "Calendrier:pas acces",                // 55
    "Mot Passe non valide",                // 56
    "Nbr badge oubli\xE9 d\xE9pass\xE9",   // 57
    "Empreinte refus\xE9",                 // 58
    "",                                    // 59
};
// clang-format on

std::string BadgeTypeName(std::uint8_t code)
{
    // The code is checked against the table size before indexing, so any code above 12 returns the
    // empty string; for example code 4 gives PROX, while 13 or any larger byte gives nothing.
    return code < BadgeTypeNames.size() ? BadgeTypeNames[code].Text() : std::string();
}

// EAccesException builds its message from this, so a code with no table entry still gives a
// message made of ". " and the extra text.
std::string ResultMessage(std::uint8_t code)
{
    // Same bounds rule over 60 entries: code 6 returns Badge invalide, and 60 or any larger byte
    // returns the empty string. Trailing blanks such as the one in entry 31 are kept, because Text
    // copies exactly Length bytes.
    return code < ResultMessages.size() ? ResultMessages[code].Text() : std::string();
}

} // namespace brindor

/*
 * Builds every text the command line prints: the --help page, the error and status messages, and
 * the `history` lines for listings and badge passages. Each literal is written here in UTF-8 and
 * passed through Fr, which converts it to Windows-1252. Text that comes from outside, such as a
 * typed command, an argument, a value, a path or a port name, goes through Path, so it ends up in
 * the same encoding before it is joined to the messages. Callers get Windows-1252 strings back and
 * convert them for the terminal at output time.
 */
#include "cli/CliText.h"

#include "base/Clock.h"
#include "base/Helpers.h"
#include "base/Win1252.h"

namespace brindor::cli {

namespace {

// The command line's own texts are written here in UTF-8 and handed on in
// Windows-1252, like every text of the core.
std::string Fr(const char* utf8)
{
    // Converting here means every returned string matches the core's texts. A literal like
    // "Mémoire" leaves this file as Windows-1252 bytes, not as the UTF-8 it is written in.
    return Utf8ToWin1252(utf8);
}

// The conversion is the same as Fr's, but it is applied to strings from outside: command-line
// words, file paths and port names. Joining them unconverted would mix UTF-8 into a Windows-1252
// message.
std::string Path(const std::string& path)
{
    return Utf8ToWin1252(path);
}

} // namespace

// The port names of the system, as --help shows them.
#ifdef _WIN32
#define BRINDOR_PORT_EXAMPLE "(COM3)"
#else
// This literal is spliced between the two raw strings of HelpText by adjacent-literal
// concatenation, so the --port line names the current system's kind of port.
#define BRINDOR_PORT_EXAMPLE "(ttyUSB0 ou /dev/ttyUSB0)"
#endif

// The whole page is one raw string converted once, so its accented lines need no escaping. The
// exit codes it lists (0 to 8 and 130) are the kExit constants of Cli.h, and the two must be
// changed together.
std::string HelpText()
{
    return Fr(R"(Usage : brindor-cli COMMANDE [OPTIONS]

Les lecteurs de secours XK40 depuis un terminal : les opérations de la fenêtre,
avec ses réglages (secours.ini), ses codes sites et son archive des lectures.

Commandes :
  ports        liste les ports série présents
  identify     identifie le lecteur et affiche sa version
  read         lit la mémoire du lecteur et affiche ses lignes
  export       lit la mémoire et écrit le fichier d'exportation (stylJJMMAA.dat)
  clear        lit et archive la mémoire du lecteur, puis la vide si la liste
               est complète (après l'avoir relue)
  sync         règle l'horloge du lecteur, et pousse la configuration des
               lecteurs de version supérieure à 32
  history      liste les lectures archivées, une par ligne, son numéro en tête,
               la plus récente en dernier, avec son état de vidage ; avec
               --from/--to, celles lues ces jours-là ; avec --badge N, les
               passages du badge N dans toute l'archive (N* : les numéros
               commençant par N) ; avec --server, celles de tous les postes
               rassemblées sur le serveur d'archive du site

Archive du site (serveur PostgreSQL) :
  archive push         envoie au serveur les lectures et vidages de ce poste
                       qu'il n'a pas encore (chacun une seule fois)
  archive init-server  crée ou met à jour le schéma et les rôles du serveur
                       (brindor_technician, brindor_officer)
  archive export --from DATE --to DATE [-o FICHIER] [--yes]
                       écrit les passages de la période lus par tous les
                       postes, chacun une fois
  --server CHAÎNE      chaîne de connexion PostgreSQL (« host=serveur
                       dbname=brindor », « service=brindor », URI) ; sans elle,
                       la ligne server= de brindor.conf (dossier des réglages).
                       Jamais de mot de passe : ~/.pgpass ou le fichier de
                       service

Liaison série (par défaut les réglages de secours.ini) :
  --port NOM|CHEMIN   port série )" BRINDOR_PORT_EXAMPLE R"(
  --baud N            vitesse : 110, 300, 600, 1200, 2400, 4800, 9600, 14400,
                      19200, 38400, 56000, 57600, 115200, 128000 ou 256000
  --parity P          none, odd, even, mark ou space
  --data-bits N       5, 6, 7 ou 8
  --stop-bits N       1, 1.5 ou 2

Exportation :
  -o, --output FICHIER  fichier écrit (par défaut stylJJMMAA.dat dans le dossier
                        courant) ; un fichier existant n'est remplacé qu'avec
                        --yes ou après confirmation
  --clear             vide ensuite la mémoire du lecteur, seulement si la liste
                      est complète et archivée
  --from-archive N    écrit de nouveau l'exportation de la lecture archivée N
  --from DATE --to DATE
                      écrit les passages des lectures archivées faites entre
                      ces deux jours (AAAA-MM-JJ ou JJ/MM/AAAA), chacun une fois ;
                      les lignes mal formées sont écartées et listées sur la
                      sortie d'erreur
  --csv               (avec --from-archive ou --from/--to) écrit les passages en
                      CSV pour un tableur : UTF-8, une ligne par passage,
                      colonnes listing, version, date (AAAA-MM-JJ), time, badge

Autres options :
  --yes               répond oui aux questions (vider la mémoire, remplacer un
                      fichier) ; sans terminal, vider demande --yes
  --raw FICHIER       (read, export) garde les octets reçus du lecteur
  --encoding E        utf8 ou cp1252 (les octets du fichier d'exportation) ;
                      par défaut celui de la langue du système
  --json              sortie pour les programmes (JSON, UTF-8)
  -h, --help          affiche cette aide
  --version           affiche la version du programme

Les messages et la progression vont sur la sortie d'erreur, la progression
seulement sur un terminal. Ctrl-C arrête proprement : le port est fermé, rien
n'est vidé, ce qui est arrivé est affiché et archivé.

Codes de sortie :
  0    succès
  1    autre erreur (fichier des codes sites introuvable...)
  2    erreur d'utilisation (commande, option ou valeur invalide, lecture
       inconnue de l'archive, vidage sans --yes hors d'un terminal)
  3    pas de lecteur ou erreur de la liaison série
  4    liste incomplète (les lignes reçues sont données, rien n'est vidé)
  5    erreur de fichier (exportation, --raw, archive)
  6    période vide ou à l'envers (export --from/--to) : aucun fichier écrit
  7    vidage non confirmé : le lecteur n'a pas répondu à la commande
       d'effacement (ses passages sont dans l'archive)
  8    serveur d'archive injoignable, connexion refusée ou coupée, serveur
       plein (rien n'est perdu sur ce poste : relancez archive push)
  130  interrompu par Ctrl-C)");
}

std::string SeeHelpMessage()
{
    return Fr("Voir « brindor-cli --help ».");
}

std::string NoCommandMessage()
{
    return Fr("Indiquez une commande : ports, identify, read, export, clear, sync, history ou archive");
}

// This hint follows link failures and names the three things the user can check: the port, the
// speed and the wiring.
std::string LinkHintMessage()
{
    return Fr("Vérifiez le port (--port, « brindor-cli ports » liste les ports présents), la vitesse et le "
              "branchement du lecteur.");
}

std::string IncompleteListingMessage()
{
    return Fr("Liste incomplète : le lecteur n'a pas terminé sa liste. Relancez la lecture.");
}

std::string IncompleteNotClearedMessage()
{
    return Fr("Liste incomplète : la mémoire du lecteur n'est pas vidée. Relancez l'exportation.");
}

std::string ClearedMessage()
{
    return Fr("Mémoire du lecteur vidée.");
}

std::string NotClearedMessage()
{
    return Fr("La mémoire du lecteur n'a pas été vidée.");
}

std::string UnknownCommandMessage(const std::string& command)
{
    // The command is what the user typed, so it goes through Path before it is joined to the
    // converted prefix.
    return Fr("Commande inconnue : ") + Path(command);
}

std::string UnknownOptionMessage(const std::string& option)
{
    // Unlike the command in UnknownCommandMessage, the option is appended as it is given, without
    // Path.
    return Fr("Option inconnue : ") + option;
}

std::string MissingValueMessage(const std::string& option)
{
    return Fr("L'option ") + option + Fr(" attend une valeur");
}

std::string NoValueMessage(const std::string& option)
{
    return Fr("L'option ") + option + Fr(" ne prend pas de valeur");
}

std::string BadArgumentsMessage(const std::string& detail)
{
    return Fr("Arguments invalides : ") + detail;
}

std::string ExtraArgumentMessage(const std::string& argument)
{
    return Fr("Argument en trop : ") + Path(argument);
}

std::string BadValueMessage(const std::string& option, const std::string& value)
{
    // The value is put between quotes after conversion. An empty value therefore still shows as
    // "".
    return Fr("Valeur invalide pour ") + option + " : \"" + Path(value) + "\"";
}

std::string OptionNotForCommandMessage(const std::string& option, const std::string& command)
{
    // An empty command name falls back to the generic "cette commande", so the message never ends
    // on a bare "avec ".
    return Fr("L'option ") + option + Fr(" ne s'emploie pas avec ") +
           (command.empty() ? Fr("cette commande") : Path(command));
}

std::string FromArchiveAndRangeMessage()
{
    return Fr("Choisissez --from-archive ou --from/--to, pas les deux");
}

std::string RangeNeedsBothMessage()
{
    return Fr("Donnez les deux dates : --from DATE --to DATE");
}

std::string ClearNeedsYesMessage()
{
    return Fr("Vider la mémoire du lecteur sans terminal demande --yes");
}

std::string ReplaceQuestion(const std::string& path)
{
    return Fr("Le fichier \"") + Path(path) + Fr("\" existe déjà. Le remplacer ?");
}

std::string FileExistsMessage(const std::string& path)
{
    return Fr("Le fichier \"") + Path(path) +
           Fr("\" existe déjà : choisissez un autre nom avec -o, ou ajoutez --yes pour le remplacer.");
}

std::string RejectedLineMessage(std::int64_t listing, const std::string& text)
{
    // The listing id is printed in decimal. ToPrintable spells out control characters in the
    // rejected line, so a stray carriage return or NUL cannot break the error output.
    return Fr("Ligne mal formée ignorée (lecture n° ") + std::to_string(listing) + ") : " + ToPrintable(text);
}

std::string HistoryLine(const ListingSummary& listing)
{
    // Confirmed and NotConfirmed have their own wording, and any other state reads "non vidé". The
    // chosen UTF-8 literal is converted only when the line is assembled below.
    const char* clearing = listing.clearing == ClearingState::Confirmed      ? "vidé (confirmé)"
                           : listing.clearing == ClearingState::NotConfirmed ? "vidage non confirmé"
                                                                             : "non vidé";
    // The reason is added only when the listing is incomplete and a non-empty reason is stored. It
    // is appended as stored, with no conversion, for example "incomplète : la lecture a été
    // annulée".
    std::string state = listing.complete ? Fr("complète") : Fr("incomplète");
    if (!listing.complete && listing.incompleteReason && !listing.incompleteReason->empty())
        state += " : " + *listing.incompleteReason;
    // Export files are joined with " ; " and each path is followed by its write time in
    // parentheses. The first file gets no separator because `files` is still empty when it is
    // added.
    std::string files;
    for (const ExportedFile& file : listing.exportFiles)
        files += (files.empty() ? "" : " ; ") + file.path + " (" + ShortDateLongTime(file.writtenAt) + ")";
    // The line has ten tab-separated fields, in the order shown in the header example. Only the
    // port goes through Path. The version, state and file paths are appended as they are, and
    // "aucun export" stands in when no file was written.
    return std::to_string(listing.id) + "\t" + ShortDateLongTime(listing.readAt) + "\t" + Path(listing.port) + "\t" +
           listing.version + "\t" + state + "\t" + std::to_string(listing.passages) + " passage(s)\t" +
           std::to_string(listing.newPassages) + " nouveau(x)\t" + std::to_string(listing.rawBytes) + " octets\t" +
           Fr(clearing) + "\t" + (files.empty() ? Fr("aucun export") : files);
}

std::string BadgeLine(const ArchivedPassage& passage)
{
    // The date from FieldsOf is reformatted only when it is exactly 10 characters long, taken as
    // year-month-day. For example, "2025-03-08" gives substr(8,2)="08", substr(5,2)="03" and
    // substr(0,4)="2025", so the result is "08/03/2025". Dates of any other length are kept
    // unchanged.
    const PassageFields fields = FieldsOf(passage);
    std::string date = fields.date;
    if (date.size() == 10)
        date = date.substr(8, 2) + "/" + date.substr(5, 2) + "/" + date.substr(0, 4);
    // The fields are listing id, date, time, badge, "version N" and badge type, separated by tabs.
    // An empty badge type prints as "-", so the column count stays fixed for tools that split on
    // tabs.
    return std::to_string(passage.listing) + "\t" + date + "\t" + fields.time + "\t" + fields.badge + "\t" +
           Fr("version ") + passage.version + "\t" + (fields.badgeType.empty() ? "-" : fields.badgeType);
}

std::string CsvNeedsArchiveMessage()
{
    // This message tells the user to add one of the two archive sources, --from-archive N or
    // --from/--to.
    return Fr("--csv écrit des passages archivés : ajoutez --from-archive N ou --from DATE --to DATE");
}

} // namespace brindor::cli

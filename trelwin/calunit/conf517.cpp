/*
 * Asks the operator for set-up file names, reads each file into a table of units, and sends those
 * units their range and conversion commands. The unit count travels in the console's UnitCount,
 * while the table belongs to one file. Within a file the order is software check, range, revision,
 * conversion, because the conversion rows need the revision just read. A file that is refused or
 * can't be read ends the program, and so do old system software and an exit request.
 */
#include "trelwin/calunit/conf517.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/calunit/calunit_records.h"
#include "trelwin/calunit/program_console.h"
#include "trelwin/calunit/reduction_run.h"
#include "trelwin/calunit/setup_files.h"
#include "trelwin/calunit/unit_steps.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/utilities.h"

#include <algorithm>

namespace trelwin::calunit {

namespace {

using Units = std::array<ConfigUnit, kMaxUnits + 1>;

// NoEnd is kept apart from Failed: the file was readable but may be cut short, so its units are
// not used.
enum class ReadResult { Ok, NotFound, Failed, NoEnd };

// Reads the set-up file, printing each line as it goes, up to "END".
ReadResult ReadConfigSetup(ProgramConsole& w, const std::string& path, Units& units) {
    const TextReadResult file = ReadTextLines(path);
    if (file.status == TextReadStatus::NotFound) return ReadResult::NotFound;
    if (file.status != TextReadStatus::Ok) return ReadResult::Failed;
    int16_t read = 0;
    for (const std::string& raw : file.lines) {
        // The raw line is shown before it is parsed, so text after a comma and lines with unknown
        // keys still appear on the console.
        w.PrintX(raw);
        // A line is one field up to a comma.
        std::string line = raw.substr(0, raw.find(',')), key;
        GetToken(line, key);
        if (key == "END") return ReadResult::Ok;
        if (key == "NPCUS=") {
            w.UnitCount = WholeOf(line);
        } else if (key == "PCUDAT=" || key == "QUARTZDAT=") {
            if (read >= kMaxUnits) continue;  // the table has four slots
            // Slots start at 1, as the increment comes first; slot 0 stays unused and the loops
            // over k start at 1 to match.
            ConfigUnit& u = units[static_cast<std::size_t>(++read)];
            std::string dataFile;  // not the configuration's
            ReadSetupUnitLine(u, dataFile, key, line);
        }
    }
    return ReadResult::NoEnd;
}

// Keeps loops inside the table whatever the file's NPCUS= says: 9 gives kMaxUnits and -1 gives 0.
int16_t Count(const ProgramConsole& w) { return std::clamp<int16_t>(w.UnitCount, 0, kMaxUnits); }

// Returns false when the program must stop (old system software).
bool CheckSystemSoftware(ProgramConsole& w) {
    Exchange("LA4 " + rt::PlainText(kSystemAddress) + " ;");
    // The reply counts as old software when "2." occurs anywhere in it.
    if (ReplyText().find("2.") == std::string::npos) return true;
    ShowOldSoftware(w);
    return false;
}

// Returns false when the operator asked to leave.
bool SendRangeSetup(ProgramConsole& w, const Units& units) {
    for (int k = 1; k <= Count(w); ++k) {
        const ConfigUnit& u = units[static_cast<std::size_t>(k)];
        std::string command;
        // A full scale that can't be put into the command skips only this unit; the others still
        // get theirs.
        if (!RangeCommand(u.crs, u.mode, u.fullScale, command)) {
            w.PrintX(" Error, the full scale of CRS" + num(u.crs) + " does not fit the PC1 command:" +
                     num(u.fullScale));
            continue;
        }
        Exchange(command);
        if (Acknowledged()) continue;
        w.ClsX();
        ShowRangeError(w, "");
        // The typed value is not used; the prompt only holds the error on screen. Unless the
        // operator leaves, the loop goes on to the next unit without sending the command again.
        int16_t ignored = 0;
        w.InputX("Press RETURN to continue -- ", ignored);
        if (w.CheckExitRequest()) return false;
        w.PrintX(" ");
    }
    return true;
}

// Stores each revision in the table, where SendConversionSetup picks it up, so this must run
// first.
void ReadUnitRevision(ProgramConsole& w, Units& units) {
    for (int k = 1; k <= Count(w); ++k) {
        ConfigUnit& u = units[static_cast<std::size_t>(k)];
        u.revision = 0;
        Exchange("LA4 " + num(u.crs) + " ;");
        u.revision = RevisionFromReply(ReplyText());
        w.PrintX("PCU REV: " + num(u.revision));
    }
}

void SendConversionSetup(ProgramConsole& w, const Units& units) {
    for (int k = 1; k <= Count(w); ++k) {
        const ConfigUnit& u = units[static_cast<std::size_t>(k)];
        SendConversionRows(w, u.crs, u.revision, u.type, ConversionForm::Configuration);
    }
}

// The line lands after END, where ReadConfigSetup stops, so end times added by earlier runs don't
// affect later reads.
bool AppendEndTime(const std::string& path) { return AppendTextLine(path, "TPEND= " + rt::TimeText()); }

}  // namespace

void CONF517(ProgramConsole& w) {
    w.ClsX();
    for (const char* line : {" ", " Program CONF,  version 2.40     April 2018 ( based on ver 2.39 March 2009 )", " ",
                             " Please enter the CRS for the setup file you wish read.",
                             " If you wish more than one setup file to be used, separate ",
                             " them with one or more spaces.  For example:", "     113     117  ", " "})
        w.PrintX(line);
    std::string list;
    w.InputXs(" What setup file do you wish? ", list);
    if (w.CheckExitRequest()) return;

    const std::string& base = SystemSetup.BasePath;
    for (;;) {
        std::string word;
        // GetToken takes one word off the list on each pass; an empty word means the list is used
        // up.
        GetToken(list, word);
        if (word.empty()) break;
        // The word becomes part of a file name, so it is checked before the path is built.
        if (const auto why = UnsafeNamePart(word)) {
            w.PrintX(" Error, no setup file " + word + " : " + *why + ". ");
            return;
        }
        // A new zeroed table for each file keeps the entries of the previous file out of this one.
        Units units{};
        const std::string path = base + "SETUP" + word + ".DAT";
        // Any result but Ok returns at once: files named earlier have already been sent, and later
        // names are not tried.
        switch (ReadConfigSetup(w, path, units)) {
        case ReadResult::Ok: break;
        case ReadResult::NotFound:
            w.PrintX(" Error, the setup file " + path + " was not found. ");
            return;
        case ReadResult::Failed:
            w.PrintX(" Error, the setup file " + path + " could not be read. ");
            return;
        case ReadResult::NoEnd:
            w.PrintX(" Error, the setup file " + path + " has no END line; nothing was sent. ");
            return;
        }
        for (int k = 1; k <= Count(w); ++k) {
            // A file whose units are all of this type sends no commands but still gets its end
            // time.
            if (units[static_cast<std::size_t>(k)].type == kTypeTarvix) continue;
            if (!CheckSystemSoftware(w)) return;
            if (!SendRangeSetup(w, units)) return;
            ReadUnitRevision(w, units);
            SendConversionSetup(w, units);
        }
        // By now the commands have gone out, so a failed append is only reported and the next file
        // follows.
        if (!AppendEndTime(path))
            w.PrintX(" Error, the end time could not be added to " + path + ". ");
    }
    w.ClsX();
    w.PrintX("CONF517:  Thats all, folks.");
    sys::doEvents();
}

}  // namespace trelwin::calunit

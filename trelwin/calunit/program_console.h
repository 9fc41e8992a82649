#pragma once
// What the four programs (PREP, CONF, ACQ, RDX) see of their window: the
// console lines, the questions, the progress lines on the window's surface,
// the exit request, the key wait, and what one program leaves for the next.
// The window (PCU_CAL) implements it and runs the programs; the programs
// include this header, never the window's.
#include <cstdint>
#include <string>

namespace trelwin::calunit {

struct CalibrationSetup;

// Thrown out of a question when the operator pressed EXIT (or closed the
// window) while it waited: the running program ends and the window goes.
struct ProgramExit {};

class ProgramConsole {
public:
    // Appends one line: CR and LF become blanks, other control characters "*".
    virtual void PrintX(const std::string& value) = 0;
    virtual void PrintX(double value) = 0;
    virtual void ClsX() = 0;
    // Ask the prompt in Text1 and wait for the Enter key. The answer is the
    // line from the answer column on. InputX: its leading number rounded
    // (halves to even) to a 16-bit integer, -99 clears FormBusy; InputXd: its
    // leading number; InputXs: the text. For InputXd and InputXs an answer
    // holding "-99" clears FormBusy. A number that does not fit is asked again.
    virtual void InputX(const std::string& prompt, int16_t& answer) = 0;
    virtual void InputXd(const std::string& prompt, double& answer) = 0;
    virtual void InputXs(const std::string& prompt, std::string& answer) = 0;
    // A line of text drawn on the window's own surface, outside the console
    // box, one below the previous one (the data reduction's progress lines).
    virtual void DrawSurfaceLine(const std::string& line) = 0;

    // The exit request (FormBusy False) seen after a question: lets events
    // run first. True when the program must close the window and return.
    virtual bool CheckExitRequest() = 0;
    // A key pressed while no answer is awaited, from BeginKeyWait on.
    virtual void BeginKeyWait() = 0;
    virtual bool KeyPressed() const = 0;
    // EXIT was pressed (or the window closed) since the program started.
    virtual bool ExitPressed() const = 0;

    // The set-up program's set; the transducer codes outlive a run.
    virtual CalibrationSetup& Setup() = 0;
    // The number of units of the current set; kept from one program to the next.
    int16_t UnitCount = 0;

protected:
    virtual ~ProgramConsole() = default;
};

}  // namespace trelwin::calunit

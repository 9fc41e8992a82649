#pragma once
// The result window of the combined noise and accuracy test. It has no code
// of its own: the test fills its boxes by name and appends to AATDisp.
#include "trelwin/console/ctlConsole.h"

#include <QWidget>

#include <map>
#include <string>

namespace trelwin {

class NOISE : public QWidget {
public:
    explicit NOISE(QWidget* parent = nullptr);

    // The text of a box (LRNbox, DPXbox, FSPXbox, Nsets, CurSet, PxActualBox,
    // MeanPxBox, MeanErrorBox, SPECbox, PassBox, FailBox, AATStats) exactly as written.
    void SetBox(const std::string& name, const std::string& text);
    std::string Box(const std::string& name) const;

    ctlConsole& AATDisp() { return *disp_; }

private:
    ctlConsole* disp_;
    std::map<std::string, std::string> texts_;
};

}  // namespace trelwin

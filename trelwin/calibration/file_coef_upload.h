#pragma once
// The console command FILE-COEF-UPLOAD: sends the SD4 lines of a coefficient
// load file in the base path to the default unit, one reply each, with one
// console line for every line the unit did not accept and one at the end.
#include <string>

namespace trelwin {

// line: the console line as received; its second word names the file.
void do_File_Coef_Upload(std::string& line);

}  // namespace trelwin

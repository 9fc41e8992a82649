// The operator's number boxes of the tool windows, typed into as a desktop
// with a decimal comma or a thousands point invites: a text that is not one
// number of the box's form alone is refused with a message naming the box,
// and nothing goes to the unit or into a file from it; a number alone reads
// as before. A whole number its box cannot hold (an address no unit has, a
// logical range beyond 12, a count below 1) is refused the same way, and a
// number the rule takes ("&H5") is used as the rule read it.
#include "trelwin/box_numbers_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::boxnumbers {
namespace {

const Row kRows[] = {
    {"MULTI-POINT-CAL", "Calibration Pressure 1", "12,5", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", "12,5 psi", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 2", "1.2.5", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", " 12.5", 12.5},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", ".5", 0.5},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", "12.5 psi", std::nullopt, kBeside},
    {"MULTI-POINT-CAL", "Full Scale Pressure", "15,5", std::nullopt},
    {"MULTI-POINT-CAL", "Logical Range", "1,5", std::nullopt},
    {"MULTI-POINT-CAL", "Logical Range", "1.5", std::nullopt, kFraction},
    {"MULTI-POINT-CAL", "Logical Range", "13", std::nullopt, kRange},
    {"MULTI-POINT-CAL", "Logical Range", "0", std::nullopt, kRange},
    {"MULTI-POINT-CAL", "Logical Range", "99999", std::nullopt, kRange},
    // The store step: the range whose new coefficients it goes on with.
    {"STORE", "Logical Range", "&H5", 5},
    {"STORE", "Logical Range", " 5 ", 5},
    {"STORE", "Logical Range", "&O5", 5},
    {"STORE", "Logical Range", "13", std::nullopt, kRange},
    {"STORE", "Logical Range", "0", std::nullopt, kRange},
    {"STORE", "Logical Range", "99999", std::nullopt, kRange},
    {"STORE", "Logical Range", "5,0", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 2", "ten", std::nullopt, kNoNumber},
    {"MULTI-POINT-CAL actual", "Calibration Pressure 1", "", std::nullopt, kNoNumber},
    {"MULTI-POINT-CAL actual", "Calibration Pressure 1", "5,02", std::nullopt},
    {"MULTI-POINT-CAL actual", "Calibration Pressure 1", " 5.02 ", 5.02},
    {"CLTEST", "CRS", "111,5", std::nullopt},
    {"CLTEST", "CRS", " 111 ", 111},
    {"CLTEST", "CRS", "111.2", std::nullopt, kFraction},
    {"CLTEST", "CRS", "CRS", std::nullopt, kNoNumber},
    {"CLTEST", "CRS", "111abc", std::nullopt, kBeside},
    {"CLTEST", "CRS", "+111", 111},
    {"CLTEST", "CRS", "&H6F", 111},
    {"CLTEST", "CRS", "99999", std::nullopt, kRange},
    {"CLTEST", "CRS", "1000", std::nullopt, kRange},
    {"CLTEST", "CRS", "99", std::nullopt, kRange},
    {"CLTEST", "CRS", "-111", std::nullopt, kRange},
    {"CLTEST", "CRS", "&H10000", std::nullopt, kRange},
    {"CONFIGURE", "Setup 2 Data Time", "2,5", std::nullopt},
    {"CONFIGURE", "Setup 2 Data Time", " 2.5", 2.5},
    {"CONFIGURE", "Setup 2 Data Time", ".5", 0.5},
    {"CONFIGURE", "Setup 2 Data Time", "2.5 s", std::nullopt, kBeside},
    {"CONFIGURE", "Setup 2 Data Time", "", std::nullopt, kNoNumber},
    {"CONFIGURE", "Setup 1 # of data points", "Quick", std::nullopt, kNoNumber},
    {"CONFIGURE", "Setup 1 # of data points", "100.5", std::nullopt, kFraction},
    {"CONFIGURE", "Setup 1 # of data points", "1,5", std::nullopt},
    {"CONFIGURE", "Setup 1 # of data points", " 120", 120},
    {"CONFIGURE", "Setup 1 # of data points", "1.000", std::nullopt, kFraction},
    {"CONFIGURE", "Setup 1 # of data points", "120.0", std::nullopt, kFraction},
    {"CONFIGURE", "Setup 1 # of data points", "&H78", 120},
    {"CONFIGURE", "Setup 1 # of data points", "0", 0},
    {"CONFIGURE", "Setup 1 # of data points", "2147483647", 2147483647},
    {"CONFIGURE", "Setup 1 # of data points", "2147483648", std::nullopt, kRange},
    {"CONFIGURE", "Setup 1 # of data points", "-1", std::nullopt, kRange},
    {"SET-DEVICES", "Device 1 CRS", "111,5", std::nullopt},
    {"SET-DEVICES", "Device 1 CRS", " 111", 111},
    {"SET-DEVICES", "Device 1 CRS", "12.5", std::nullopt, kFraction},
    {"SET-DEVICES", "Device 1 CRS", "Quick", std::nullopt, kNoNumber},
    {"SET-DEVICES", "Device 1 CRS", "0x6F", std::nullopt, kBeside},
    {"SET-DEVICES", "Device 1 CRS", "&H6F", 111},
    {"SET-DEVICES", "Device 1 CRS", "99999", std::nullopt, kRange},
    {"SET-DEVICES", "Device 1 CRS", "32768", std::nullopt, kRange},
    {"HISTOGRAM", "Number of Data Points", "20,5", std::nullopt},
    {"HISTOGRAM", "Number of Data Points", "  20", 20},
    {"HISTOGRAM", "Number of Data Points", "20 points", std::nullopt, kBeside},
    {"HISTOGRAM", "Number of Data Points", "1.000", std::nullopt, kFraction},
    {"HISTOGRAM", "Number of Data Points", "2.000", std::nullopt, kFraction},
    {"HISTOGRAM", "Number of Data Points", "20,", std::nullopt, kBeside},
    {"HISTOGRAM", "Number of Data Points", "20.5", std::nullopt, kFraction},
    {"HISTOGRAM", "Number of Data Points", "all", std::nullopt, kNoNumber},
    {"HISTOGRAM", "Number of Data Points", "&H14", 20},
    {"HISTOGRAM", "Number of Data Points", "0", std::nullopt, kRange},
    {"HISTOGRAM", "Number of Data Points", "32768", std::nullopt, kRange},
    {"HISTOGRAM", "Number of Data Points", "99999", std::nullopt, kRange},
    {"HISTOGRAM", "CRS", "&H6F", 111},
    {"HISTOGRAM", "CRS", "99999", std::nullopt, kRange},
    {"HISTOGRAM", "CRS", "1000", std::nullopt, kRange},
    {"HISTOGRAM", "Port to Examine", "65", std::nullopt, kRange},
    {"HISTOGRAM", "Port to Examine", "0", std::nullopt, kRange},
    // Typed while a run of 20 points lets the window's events through: the run
    // goes on with what it read at its start, and nothing is said until the
    // next run reads the box.
    {"HISTOGRAM during a run", "Number of Data Points", "5,5", 20},
    {"HISTOGRAM during a run", "Number of Data Points", "Quick", 20},
    {"HISTOGRAM during a run", "Number of Data Points", "1.000", 20},
    {"CHNCHK", "Detection Threshold Px", "0,25", std::nullopt},
    {"CHNCHK", "Detection Threshold Px", " .25 ", 0.25},
    {"CHNCHK", "Scan Table", "&H1", 1},
    {"CHNCHK", "Scan Table", "32768", std::nullopt, kRange},
    {"CHNCHK", "Scan Table", "99999", std::nullopt, kRange},
    {"SNIPADD", "Serial Number", "1234,5", std::nullopt},
    {"SNIPADD", "Serial Number", " 1234 ", 1234},
    {"MSDI-TEST", "PFIU CRS", "111,5", std::nullopt},
    {"MSDI-TEST", "PFIU CRS", " 111 crs", 111},
    {"MSDI-TEST", "PFIU CRS", "111.5", 112},  // the nearest address; a word is no address (0) there
    {"SNIPADD", "Serial Number", "1234.5", std::nullopt, kFraction},
    {"SNIPADD", "Serial Number", "&H4D2", 1234},
    {"SNIPADD", "Serial Number", "99999999999", std::nullopt, kRange},
    {"AAT USER", "Calibration Pressure (provided by user)", "5,02", std::nullopt},
    {"AAT USER", "Calibration Pressure (provided by user)", "Quick", std::nullopt, kNoNumber},
    {"AAT USER", "Calibration Pressure (provided by user)", " 5.02", 5.02},
    {"AAT USER", "Calibration Pressure (provided by user)", "5.02 psi", std::nullopt, kBeside},
    {"AAT USER", "Full Scale Pressure", "15,5", std::nullopt},
    {"AAT USER", "Full Scale Pressure", "15.5", 15.5},
    {"AAT USER", "Full Scale Pressure", "1.55e1", 15.5},
    {"AAT USER", "Full Scale Pressure", "1.000,5", std::nullopt},
    {"AAT USER", "Full Scale Pressure", "15o", std::nullopt, kBeside},
    {"AAT USER", "Error Budget (percent of full scale)", "0,05", std::nullopt},
    {"AAT USER", "Error Budget (percent of full scale)", "", std::nullopt, kNoNumber},
    {"AAT USER", "Error Budget (percent of full scale)", ".1", 0.1},
    {"AAT USER", "Logical Range", "1.5", std::nullopt, kFraction},
    {"AAT USER", "Logical Range", " 1 ", 1},
    {"AAT USER", "Logical Range", "&H1", 1},
    {"AAT USER", "Logical Range", "13", std::nullopt, kRange},
    {"AAT USER", "Logical Range", "0", std::nullopt, kRange},
    {"AAT USER", "Logical Range", "99999", std::nullopt, kRange},
    {"AAT USER", "Time Delay (seconds)", "-1", std::nullopt, kRange},
    {"AAT USER", "Time Delay (seconds)", "40000", std::nullopt, kRange},
    {"AAT USER", "Number of Data Points to Average", "0", std::nullopt, kRange},
    {"AAT USER", "Number of Data Points to Average", "&H2", 2},
    {"AAT USER", "Time Delay (seconds)", "0,5", std::nullopt},
    {"AAT USER", "Time Delay (seconds)", "0.5", std::nullopt, kFraction},
    {"AAT USER", "Time Delay (seconds)", "1", 1},
    {"AAT USER", "Time Delay (seconds)", "5-", std::nullopt, kBeside},
    {"AAT USER", "Number of Data Points to Average", "2.5", std::nullopt, kFraction},
    {"AAT USER", "Number of Data Points to Average", "two", std::nullopt, kNoNumber},
    {"AAT USER", "Number of Data Points to Average", "2", 2},
    {"AAT USER", "Number of Data Points to Average", "1.000", std::nullopt, kFraction},
    {"AAT USER", "Number of Data Points to Average", "10.000", std::nullopt, kFraction},
    // RTWAVE: the position in a data packet that Start gives the port.
    {"RTWAVE", "Port of series A", "101,5", std::nullopt},
    {"RTWAVE", "Port of series A", "101.5", std::nullopt, kFraction},
    {"RTWAVE", "Port of series A", "abc", std::nullopt, kNoNumber},
    {"RTWAVE", "Port of series A", "", std::nullopt, kNoNumber},
    {"RTWAVE", "Port of series A", " 116 ", 16},
    {"RTWAVE", "Port of series A", "105 port", std::nullopt, kBeside},
    {"RTWAVE", "Port of series A", "0", 1},
    {"RTWAVE", "Port of series A", "99999", std::nullopt, kRange},
    {"RTWAVE", "Port of series A", "-32769", std::nullopt, kRange},
    {"RTWAVE", "Port of series A", "&H74", 16},
    {"RTWAVE", "Port of series B", "202,5", std::nullopt},
    {"RTWAVE", "Port of series B", "202.5", std::nullopt, kFraction},
    {"RTWAVE", "Port of series B", "two", std::nullopt, kNoNumber},
    {"RTWAVE", "Port of series B", " 202", 18},
    {"RTWAVE", "Port of series B", "150", 50},
    // RTFFT: the last port of the block of 16 that START scans.
    {"RTFFT", "Port", "130,5", std::nullopt},
    {"RTFFT", "Port", "130.5", std::nullopt, kFraction},
    {"RTFFT", "Port", "Port", std::nullopt, kNoNumber},
    {"RTFFT", "Port", " 130 ", 130},
    {"RTFFT", "Port", "125 p", std::nullopt, kBeside},
    {"RTFFT", "Port", "0", 116},  // no port address: the one set before (101) is scanned
    {"RTFFT", "Port", "&H82", 130},
    {"RTFFT", "Port", "99999", std::nullopt, kRange},
    // TB-DEMO: the channel whose values Take Data plots.
    {"TB-DEMO", "Channel", "8,5", std::nullopt},
    {"TB-DEMO", "Channel", "8.5", std::nullopt, kFraction},
    {"TB-DEMO", "Channel", "eight", std::nullopt, kNoNumber},
    {"TB-DEMO", "Channel", "", std::nullopt, kNoNumber},
    {"TB-DEMO", "Channel", " 8 ", 8},
    {"TB-DEMO", "Channel", "2 ch", std::nullopt, kBeside},
    {"TB-DEMO", "Channel", "2", 2},
    {"TB-DEMO", "Channel", "&H8", 8},
    {"TB-DEMO", "Channel", "0", std::nullopt, kRange},
    {"TB-DEMO", "Channel", "16385", std::nullopt, kRange},
    {"TB-DEMO", "Channel", "99999", std::nullopt, kRange},
    // TB-DEMO: the last number of the SD5 command Run Inits sends.
    {"TB-DEMO", "Thermal Update Rate 1:N", " 10 ", 10},
    {"TB-DEMO", "Thermal Update Rate 1:N", "&HA", 10},
    {"TB-DEMO", "Thermal Update Rate 1:N", "+3", 3},
    {"TB-DEMO", "Thermal Update Rate 1:N", "0", std::nullopt, kRange},
    {"TB-DEMO", "Thermal Update Rate 1:N", "99999", std::nullopt, kRange},
    {"TB-DEMO", "Thermal Update Rate 1:N", "1,5", std::nullopt},
};

TEST_F(BoxNumbers_, TextThatIsNotOneNumberOfTheBoxAloneIsRefusedByNameAndANumberAloneReads) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.window) + " / " + row.box + " / \"" + row.typed + "\"");
        dialogs_.clear();
        if (!row.read) dialogs_.answer(ui::Answer::OK);
        const std::optional<double> read = Drive(row);
        if (row.read) {
            ASSERT_TRUE(read.has_value()) << "nothing was sent or stored";
            EXPECT_DOUBLE_EQ(*read, *row.read);
            EXPECT_TRUE(dialogs_.shown().empty()) << dialogs_.shown().front().prompt;
            continue;
        }
        EXPECT_FALSE(read.has_value()) << "sent or stored: " << *read;
        EXPECT_EQ(dialogs_.shown().size(), 1u);
        if (dialogs_.shown().empty()) continue;
        const std::string& message = dialogs_.shown()[0].prompt;
        EXPECT_EQ(message.rfind(std::string(row.box) + ": \"" + row.typed + "\"", 0), 0u) << message;
        EXPECT_TRUE(Has(message, row.why ? row.why : "would be lost")) << message;
        EXPECT_EQ(dialogs_.shown()[0].title, "Non-numeric Data");
    }
}

}  // namespace
}  // namespace trelwin::boxnumbers

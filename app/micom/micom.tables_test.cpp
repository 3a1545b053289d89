/*
 * micom.tables_test.cpp - the B+ and temperature conversions as one table:
 * the board's telling rows, the table ends, values between rows and the
 * calibration to the board's 13.0 V reference.
 */
#include "micom.tables.h"

#include <gtest/gtest.h>

namespace {

// Checks the ADC conversions row by row and then the B+ table as a whole. Each Row names a
// reference, a conversion and one input with its expected output; convert turns the Fn value into
// the matching call. The B+ table is shared by all the tests and keeps its last calibration, so
// each test either sets the reference it needs or ends with the table back at 305.
enum class Fn { BplusToVolt, VoltToAdc, TempToCelsius, CelsiusToAdc };

struct Row {
    const char *why;
    int reference; /* usBaseVoltADC the B+ table is calibrated to */
    Fn fn;
    int in;
    int out;
};

int convert(Fn fn, int in)
{
    switch (fn) {
    case Fn::BplusToVolt: return bplus_adc_to_volt(in);
    case Fn::VoltToAdc: return bplus_volt_to_adc(in);
    case Fn::TempToCelsius: return temp_adc_to_celsius(in);
    case Fn::CelsiusToAdc: return temp_celsius_to_adc(in);
    }
    // Reached only by a value outside Fn, since each of the four cases returns.
    return -1;
}

// A reference of 305 reads 130 already and shifts nothing. By default 285 reads 123, so that
// reference shifts by 130 - 123 = 7: 222 goes from 100 to 107 and full scale from 2000 to 2007.
const Row kRows[] = {
    /* B+ with the default reference, 305 = 13.0 V */
    {"first row", 305, Fn::BplusToVolt, 134, 70},
    {"10.0 V", 305, Fn::BplusToVolt, 222, 100},
    {"11.0 V", 305, Fn::BplusToVolt, 250, 110},
    {"12.0 V", 305, Fn::BplusToVolt, 276, 120},
    {"12.3 V, the parking cut-off", 305, Fn::BplusToVolt, 285, 123},
    {"13.0 V, the reference", 305, Fn::BplusToVolt, 305, 130},
    {"15.0 V", 305, Fn::BplusToVolt, 356, 150},
    {"20.0 V", 305, Fn::BplusToVolt, 489, 200},
    {"30.0 V", 305, Fn::BplusToVolt, 744, 300},
    {"last curve row", 305, Fn::BplusToVolt, 1008, 398},
    {"between rows: the lower row", 305, Fn::BplusToVolt, 1009, 398},
    {"full scale", 305, Fn::BplusToVolt, 4095, 2000},
    {"beyond full scale", 305, Fn::BplusToVolt, 5000, 2000},
    {"below the table", 305, Fn::BplusToVolt, 133, 50},
    {"far below the table", 305, Fn::BplusToVolt, 100, 50},
    {"0.1 V to ADC: the row", 305, Fn::VoltToAdc, 130, 305},
    {"0.1 V to ADC: the top", 305, Fn::VoltToAdc, 2000, 4095},
    {"0.1 V to ADC: below the table", 305, Fn::VoltToAdc, 69, 0},
    /* B+ calibrated to a board whose 13.0 V reads 285: every row up 0.7 V */
    {"reference 285: 285 reads 13.0 V", 285, Fn::BplusToVolt, 285, 130},
    {"reference 285: 305 reads 13.7 V", 285, Fn::BplusToVolt, 305, 137},
    {"reference 285: 10.7 V at 222", 285, Fn::BplusToVolt, 222, 107},
    {"reference 285: full scale moves too", 285, Fn::BplusToVolt, 5000, 2007},
    {"reference 285: below the table is still 50", 285, Fn::BplusToVolt, 100, 50},
    {"reference below the table: unchanged", 100, Fn::BplusToVolt, 305, 130},
    /* temperature */
    {"first row 47.3 C", 305, Fn::TempToCelsius, 166, 47},
    {"below the table", 305, Fn::TempToCelsius, 150, 46},
    {"just below the table", 305, Fn::TempToCelsius, 165, 46},
    {"66.0 C", 305, Fn::TempToCelsius, 297, 66},
    {"between rows: the lower row", 305, Fn::TempToCelsius, 321, 66},
    {"67.5 C truncates", 305, Fn::TempToCelsius, 322, 67},
    {"80.0 C", 305, Fn::TempToCelsius, 470, 80},
    {"100.0 C", 305, Fn::TempToCelsius, 693, 100},
    {"119.1 C", 305, Fn::TempToCelsius, 930, 119},
    {"full scale", 305, Fn::TempToCelsius, 4095, 200},
    {"beyond full scale", 305, Fn::TempToCelsius, 9999, 200},
    {"C to ADC: 66", 305, Fn::CelsiusToAdc, 66, 297},
    {"C to ADC: 67 is the last row reading 67", 305, Fn::CelsiusToAdc, 67, 326},
    {"C to ADC: below the table", 305, Fn::CelsiusToAdc, 46, 0},
    {"C to ADC: the top", 305, Fn::CelsiusToAdc, 250, 4095},
};

} // namespace

TEST(ConversionTables, BoardRowsAndEdges)
{
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.why);
        volt_diff_calibration(r.reference);
        EXPECT_EQ(convert(r.fn, r.in), r.out) << r.in;
        // After reference 285, 305 reads 137, and this call takes the 7 off again. Without it the
        // shift would carry over into the temperature of no row but into the B+ value of the next.
        volt_diff_calibration(305); /* back to the default for the next row */
        EXPECT_EQ(bplus_adc_to_volt(305), 130);
    }
}

TEST(ConversionTables, TheBplusCurveRisesOneOrTwoTenthsARow)
{
    volt_diff_calibration(305);
    int rows = 1;
    int last = bplus_adc_to_volt(134);
    // ADC 134 is the first row and is counted before the loop; after that a change of voltage
    // marks the start of another row.
    for (int adc = 135; adc <= 1008; adc++) {
        int v = bplus_adc_to_volt(adc);
        ASSERT_GE(v, last) << adc;
        if (v != last) {
            // From 70 to 398 is 328 tenths in 287 steps, so 41 of the steps are two tenths and the
            // others one.
            EXPECT_LE(v - last, 2) << adc;
            rows++;
        }
        last = v;
    }
    EXPECT_EQ(rows, BPLUS_TABLE_ROWS - 1) << "288 rows up to 1008, then full scale";
}

TEST(ConversionTables, CalibrationReportsItsShift)
{
    EXPECT_EQ(volt_diff_calibration(285), 7);
    EXPECT_EQ(volt_diff_calibration(285), 0) << "calibrated already";
    // The calls build on each other: after the shift of 7, 305 reads 137, so going back takes 130
    // - 137 = -7.
    EXPECT_EQ(volt_diff_calibration(305), -7);
    EXPECT_EQ(volt_diff_calibration(120), 0) << "below the table";
}

# The Keithley 199 and 2000 and Fluke 8842 and 8840 meters on the simulated
# GPIB bus (the Flukes also on a serial line).
add_library(sim_instruments_meters STATIC fluke_meter.cpp keithley199_meter.cpp keithley2000_meter.cpp)
target_link_libraries(sim_instruments_meters PUBLIC sim_gpib sim_instruments sim_instruments_scpi
  sim_instruments_letter_meter)
trelwin_test(multimeters_sim_test SOURCES multimeters_sim_test.cpp LIBS sim_instruments_meters TIMEOUT 60)

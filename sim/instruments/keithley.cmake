# What the Keithley 19x meters share: the one-letter command language, the
# front panel, the faults and the log.
add_library(sim_instruments_letter_meter STATIC letter_meter.cpp)
target_link_libraries(sim_instruments_letter_meter PUBLIC sim_gpib)
# The Keithley 192/195/196/197 meters on the simulated GPIB bus.
add_library(sim_instruments_keithley STATIC keithley_meter.cpp)
target_link_libraries(sim_instruments_keithley PUBLIC sim_instruments_letter_meter)
trelwin_test(keithley_meter_sim_test SOURCES keithley_meter_test.cpp
  LIBS sim_instruments_keithley platform_gpib TIMEOUT 60)

# The Keithley 199 and 2000 and the Fluke 8842 and 8840 drivers.
target_sources(devices PRIVATE fluke.cpp keithley199.cpp keithley2000.cpp)

trelwin_test(devices_fluke_test SOURCES fluke_test.cpp
  LIBS devices communications platform_automation platform_gpib platform_serial platform_system
       sim_instruments_keithley sim_instruments_meters real_waits
  TIMEOUT 120)
trelwin_test(devices_keithley199_test SOURCES keithley199_test.cpp
  LIBS devices communications platform_automation platform_gpib platform_system
       sim_instruments_keithley sim_instruments_meters
  TIMEOUT 120)
trelwin_test(devices_keithley2000_test SOURCES keithley2000_test.cpp
  LIBS devices communications platform_automation platform_gpib platform_serial platform_system
       sim_instruments_keithley sim_instruments_meters
  TIMEOUT 120)

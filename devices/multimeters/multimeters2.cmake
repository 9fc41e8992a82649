# The Keithley 199 and 2000 and the Fluke 8842 and 8840 drivers.
target_sources(devices PRIVATE fluke.cpp keithley199.cpp keithley2000.cpp)

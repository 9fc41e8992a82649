# The temperature chamber controllers: Sun EC1x and Thermotron 2800.
add_library(sim_instruments_chambers STATIC chamber_sims.cpp)
target_link_libraries(sim_instruments_chambers PUBLIC sim_instruments_pressure sim_gpib sim_instruments)

# The pressure controllers: Mensor CPC6000/6050, PPC3 and Ruska 7615.
add_library(sim_instruments_pressure STATIC pressure_sims.cpp)
target_link_libraries(sim_instruments_pressure PUBLIC sim_instruments_scpi sim_gpib sim_instruments)

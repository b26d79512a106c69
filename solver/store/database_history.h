// Material history variables and state levels of the data store: history by
// number and by meaning (damage, yield stress, plastic strain), density,
// internal and equation-of-state energy; part aggregates and the largest
// damage of an element or an element set.
#pragma once
#include <cstdint>

void store_history_variable(int32_t element, int32_t family, int32_t ip, int32_t variable, double value);
void get_history_variable(int32_t element, int32_t family, int32_t ip, int32_t variable, double& value);
void get_history_variable_range(int32_t element, int32_t family, int32_t ip, int32_t first, int32_t last,
                                double* values);
double damage_level(int32_t element, int32_t family, int32_t ip);
double damage_level_split(int32_t element, int32_t family, int32_t ip);
void add_damage_level(int32_t element, int32_t family, int32_t ip, double increment, int32_t mode);
double damage_level_brittle(int32_t element, int32_t family, int32_t ip);
void set_damage_level_brittle(int32_t element, int32_t family, int32_t ip, double value);
double sigy_level(int32_t element, int32_t family, int32_t ip);
void set_sigy_level(int32_t element, int32_t family, int32_t ip, double value);
double plastic_strain_level(int32_t element, int32_t family, int32_t ip);
double plastic_strain_level_cpu(int32_t element, int32_t family, int32_t ip);
void set_plastic_strain_level_cpu(int32_t element, int32_t family, int32_t ip, double value);
double element_density(int32_t element, int32_t family);
double part_density(int32_t part);
void set_element_density(int32_t element, int32_t family);
void add_internal_energy(int32_t element, int32_t family, int32_t ip, double increment);
void get_element_internal_energy(int32_t element, int32_t family, float* values);
void store_element_internal_energy(int32_t element, int32_t family, const float* values);
double eos_energy(int32_t element, int32_t family, int32_t ip);

// Part aggregates.
double part_sig_eff(int32_t part);
int32_t empty_part(int32_t part);
double part_volume(int32_t part);
int32_t part_num_element(int32_t part);
double part_detonation_energy(int32_t part_user_id, int32_t selector);

// Largest damage of an element (clamped to 0..1) and of an element set.
double max_damage_in_element(int32_t element, int32_t family);
double max_damage_in_element_set(int32_t set_user_id);

// Catalogue of the text time-history files: handling order, units, slots,
// column header lines with their quantities and conditions, banner rows.
#include "solver/report/ascii_output.h"

#include "solver/store/globals.h"

namespace korvane {

namespace {

// The rows follow the fields of the record format from left to right: 1 + 29 + 1 = 31. Conditions
// 1 to 7 only change the mark of rows whose feature is not in use; the rows stay, so a reader
// finds a value at the same position in each run. Add or move a row only together with the format,
// the banner cells and the count 31 in kAsciiFiles.
const AsciiColumn kenergy_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Internal - elastic energy*", 6, 0},
    {"#! Internal - plastic and viscous work*", 6, 0},
    {"#! Internal - thermal energy*", 6, 0},
    {"#! Internal - chemical energy*", 6, 1},
    {"#! Internal - dissipated fracture and delamination energy*", 6, 2},
    {"#! Kinetic  - rigid bodies*", 6, 0},
    {"#! Kinetic  - physical energy of deformable bodies*", 6, 0},
    {"#! Kinetic  - non-physical energy of deformable bodies*", 6, 0},
    {"#! Kinetic  - non-physical due to artificial contact mass*", 6, 0},
    {"#! Kinetic  - energy of free nodes and added mass*", 6, 0},
    {"#! External - mechanical work*", 6, 0},
    {"#! External - thermal work*", 6, 0},
    {"#! External - artificial damping energy*", 6, 0},
    {"#! Contact  - elastic energy*", 6, 0},
    {"#! Contact  - friction energy*", 6, 0},
    {"#! Contact  - damping energy*", 6, 0},
    {"#! Particle - internal energy*", 6, 3},
    {"#! Particle - kinetic energy*", 6, 3},
    {"#! Particle - energy flux across boundary*", 6, 3},
    {"#! Particle/Structure interaction - dissipated energy*", 6, 3},
    {"#! Merge interface - total energy*", 6, 4},
    {"#! Joint and damper - elastic energy*", 6, 5},
    {"#! Joint and damper - dissipated energy*", 6, 5},
    {"#! Point connector - dissipated energy*", 6, 6},
    {"#! CFD - internal energy*", 6, 7},
    {"#! CFD - kinetic energy*", 6, 7},
    {"#! CFD - undetonated energy*", 6, 7},
    {"#! CFD - energy flux across boundary*", 6, 7},
    {"#! CFD - cooling energy*", 6, 7},
    {"#! Energy balance*", 6, 0},
};
// The spans of the first row add up to 1+5+5+3+3+4+1+2+1+5+1 = 31 cells. "internal energy" is
// centred in 5 x 12 + 4 = 64 characters, with 25 blanks before it and 24 after. Row 4 ends after
// its ninth cell and ascii_banner_lines pads the rest with blanks. A label longer than its cell
// would be cut, so keep single-cell labels within 12 characters.
const char* const kenergy_out_banner[] = {
    "|internal energy>5|kinetic energy>5|external work>3|contact energy>3|discrete particle>4|merge|rigid body joint>2||CFD>5|",
    "time|-|-|-|-|-|-|deformable>2|artificial|-|-|-|artificial|-|-|-|-|-|-|-|-|-|-|SPR|-|-|-|-|-|balance",
    "|elastic|plastic|thermal|chemical|fracture|rigid|||contact|eroded|mechanical|thermal|damping|elastic|friction|damping|internal|kinetic|flux|contact|viscosity|elastic|dissipated||internal|kinetic|unburned|flux|cooling|",
    "|||||||physical|m-scaling"};
// Time, id, fourteen reals from the X-force to the offset, two integer node ids and two more reals
// make 1+1+14+2+2 = 20 fields. The node id rows begin with "#.", a mark that ascii_column_block
// leaves alone, so a condition on them would have no effect.
const AsciiColumn kcontact_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Contact id*", 0, 0},
    {"#! Contact force in X-direction*", 10, 0},
    {"#! Contact force in Y-direction*", 10, 0},
    {"#! Contact force in Z-direction*", 10, 0},
    {"#! Elastic contact energy*", 6, 0},
    {"#! Friction energy*", 6, 0},
    {"#! Damping energy*", 6, 0},
    {"#! Added mass (artificial)*", 1, 0},
    {"#! Momentum in X-direction (artificial)*", 16, 0},
    {"#! Momentum in Y-direction (artificial)*", 16, 0},
    {"#! Momentum in Z-direction (artificial)*", 16, 0},
    {"#! Kinetic energy (artificial)*", 6, 0},
    {"#! Critical contact time step size*", 20, 0},
    {"#! Largest contact penetration*", 23, 0},
    {"#! Largest contact offset*", 22, 0},
    {"#. Id of the node that penetrates the most*", 0, 0},
    {"#. Id of node controlling time step size*", 0, 0},
    {"#! Heat transfer*", 6, 0},
    {"#! Contact area*", 19, 0},
};
// Row 1 leaves five cells blank, spans cells 6 to 8 and 10 to 12 and stops there; cells 13 to 20
// are padded. The blank in "id " counts as text: in nine characters it gets three blanks in front,
// where "id" would get four.
const char* const kcontact_out_banner[] = {
    "|||||energies>3||momentum>3",
    "time|id |fx|fy|fz|-|-|-|added mass|-|-|-|wkin|dt|max pene|max off|nid pene|nid dt|heat flux|area",
    "|||||elastic|friction|damping||x|y|z"};
// Seven groups of three components and the external work fill the 22 reals behind time and id.
// connector_rigid.out has the same order, so a change here alone makes the two files differ for a
// reader that handles both.
const AsciiColumn krigid_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Rigid body (master) part id*", 0, 0},
    {"#! Displacement of the rigid body in X-direction*", 2, 0},
    {"#! Displacement of the rigid body in Y-direction*", 2, 0},
    {"#! Displacement of the rigid body in Z-direction*", 2, 0},
    {"#! Velocity of the rigid body in X-direction*", 7, 0},
    {"#! Velocity of the rigid body in Y-direction*", 7, 0},
    {"#! Velocity of the rigid body in Z-direction*", 7, 0},
    {"#! Acceleration of the rigid body in X-direction*", 9, 0},
    {"#! Acceleration of the rigid body in Y-direction*", 9, 0},
    {"#! Acceleration of the rigid body in Z-direction*", 9, 0},
    {"#! Rotation of the rigid body about X-axis*", 13, 0},
    {"#! Rotation of the rigid body about Y-axis*", 13, 0},
    {"#! Rotation of the rigid body about Z-axis*", 13, 0},
    {"#! Spin of the rigid body about X-axis*", 14, 0},
    {"#! Spin of the rigid body about Y-axis*", 14, 0},
    {"#! Spin of the rigid body about Z-axis*", 14, 0},
    {"#! Resulting force acting on the rigid body in X-direction*", 10, 0},
    {"#! Resulting force acting on the rigid body in Y-direction*", 10, 0},
    {"#! Resulting force acting on the rigid body in Z-direction*", 10, 0},
    {"#! Resulting torque about X-axis that is acting on the rigid body*", 15, 0},
    {"#! Resulting torque about Y-axis that is acting on the rigid body*", 15, 0},
    {"#! Resulting torque about Z-axis that is acting on the rigid body*", 15, 0},
    {"#! External work*", 6, 0},
};
// 24 names and no closing bar. A closing bar would make a 25th, empty cell, which
// ascii_banner_lines drops because there are only 24 widths.
const char* const krigid_out_banner[] = {"time|id|dx|dy|dz|vx|vy|vz|ax|ay|az|rx|ry|rz|ohmx|ohmy|ohmz|fx|fy|fz|mx|my|mz|wext"};
// The four resultants come first, then force, torque, displacement and velocity by axis: 4 + 4 x 3
// = 16 reals. A resultant carries the same quantity id as its components and so gets the same unit
// label.
const AsciiColumn kprescribed_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Prescribed motion id*", 0, 0},
    {"#! Resultant reaction force*", 10, 0},
    {"#! Resultant reaction torque*", 15, 0},
    {"#! Resultant displacement*", 2, 0},
    {"#! Resultant velocity*", 7, 0},
    {"#! Reaction force in X-direction*", 10, 0},
    {"#! Reaction force in Y-direction*", 10, 0},
    {"#! Reaction force in Z-direction*", 10, 0},
    {"#! Reaction torque about X-axis*", 15, 0},
    {"#! Reaction torque about Y-axis*", 15, 0},
    {"#! Reaction torque about Z-axis*", 15, 0},
    {"#! Displacement in X-direction*", 2, 0},
    {"#! Displacement in Y-direction*", 2, 0},
    {"#! Displacement in Z-direction*", 2, 0},
    {"#! Velocity in X-direction*", 7, 0},
    {"#! Velocity in Y-direction*", 7, 0},
    {"#! Velocity in Z-direction*", 7, 0},
};
// f, t, d and v without an axis letter are the resultants; with x, y or z they are the components.
// The order is that of the 18 column rows.
const char* const kprescribed_out_banner[] = {"time|id|f|t|d|v|fx|fy|fz|tx|ty|tz|dx|dy|dz|vx|vy|vz"};
// Only the last row has a condition. While condition 11 is false it is written as "#. Impulse
// intensity", and the field still counts as the 18th of the record.
const AsciiColumn knode_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Node id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-displacement*", 2, 0},
    {"#! Y-displacement*", 2, 0},
    {"#! Z-displacement*", 2, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! X-acceleration*", 9, 0},
    {"#! Y-acceleration*", 9, 0},
    {"#! Z-acceleration*", 9, 0},
    {"#! X-force (contact)*", 10, 0},
    {"#! Y-force (contact)*", 10, 0},
    {"#! Z-force (contact)*", 10, 0},
    {"#! Impulse intensity*", 17, 11},
};
// With "(e13.6,i10,16e13.5)" a record has 13 + 10 + 208 = 231 characters and the ruler 232, since
// the leading "#" comes on top of the cells and their bars.
const char* const knode_out_banner[] = {"time|nid|x|y|z|dx|dy|dz|vx|vy|vz|ax|ay|az|fx|fy|fz|impulse"};
// Two ids, element and integration point, stand before 15 reals: six stresses, six strains,
// volume, plastic strain and damage. The shear components run XY, YZ, ZX; a reader that assumes
// XY, XZ, YZ would swap the last two.
const AsciiColumn kelement_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Element id*", 0, 0},
    {"#$ Integration point id*", 0, 0},
    {"#! Stress XX*", 5, 0},
    {"#! Stress YY*", 5, 0},
    {"#! Stress ZZ*", 5, 0},
    {"#! Stress XY*", 5, 0},
    {"#! Stress YZ*", 5, 0},
    {"#! Stress ZX*", 5, 0},
    {"#! Strain XX*", 28, 0},
    {"#! Strain YY*", 28, 0},
    {"#! Strain ZZ*", 28, 0},
    {"#! Strain XY*", 28, 0},
    {"#! Strain YZ*", 28, 0},
    {"#! Strain ZX*", 28, 0},
    {"#! Volume*", 18, 0},
    {"#! Plastic strain*", 25, 0},
    {"#! Damage*", 24, 0},
};
// The format item 2i10 yields two cells of nine characters, for id and ip; the other cells have
// twelve.
const char* const kelement_out_banner[] = {"time|id|ip|sig-xx|sig-yy|sig-zz|sig-xy|sig-yz|sig-zx|eps-xx|eps-yy|eps-zz|eps-xy|eps-yz|eps-zx|vol|eps_pl|damage"};
// The format splits the 32 rows as 1+1+4+25+1. Only the part id and the element id at the end have
// integer fields; the mass scaling level is one of the 25 reals. The crack area depends on
// condition 14 and the wear on condition 15, independently of each other.
const AsciiColumn kpart_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Part id*", 0, 0},
    {"#! Volume*", 18, 0},
    {"#! Physical mass*", 1, 0},
    {"#! Artificial mass added in mass scaling*", 1, 0},
    {"#! Artificial mass (% of physical mass)*", 0, 0},
    {"#! Physical kinetic energy*", 6, 0},
    {"#! Non-physical kinetic energy*", 6, 0},
    {"#! Eroded kinetic energy*", 6, 0},
    {"#! Elastic energy*", 6, 0},
    {"#! Plastic and viscous work*", 6, 0},
    {"#! Thermal energy*", 6, 0},
    {"#! Velocity in X-direction*", 7, 0},
    {"#! Velocity in Y-direction*", 7, 0},
    {"#! Velocity in Z-direction*", 7, 0},
    {"#! Momentum in X-direction*", 16, 0},
    {"#! Momentum in Y-direction*", 16, 0},
    {"#! Momentum in Z-direction*", 16, 0},
    {"#! Momentum of eroded mass in X-direction*", 16, 0},
    {"#! Momentum of eroded mass in Y-direction*", 16, 0},
    {"#! Momentum of eroded mass in Z-direction*", 16, 0},
    {"#! X-center of gravity*", 21, 0},
    {"#! Y-center of gravity*", 21, 0},
    {"#! Z-center of gravity*", 21, 0},
    {"#! Spin vector X-component*", 14, 0},
    {"#! Spin vector Y-component*", 14, 0},
    {"#! Spin vector Z-component*", 14, 0},
    {"#! Crack area*", 19, 14},
    {"#! Contact wear*", 18, 15},
    {"#! Highest element mass scaling level*", 0, 0},
    {"#! Critical element time step size*", 20, 0},
    {"#. Id of element with the smallest critical time step size*", 0, 0},
};
// Row 1 has three blank cells, mass over cells 4 to 6, kinetic energy over 7 to 9, three more
// blanks, then five groups of three up to cell 27; cells 28 to 32 are padded. "mass" stands in 3 x
// 12 + 2 = 38 characters with 17 blanks on either side.
const char* const kpart_out_banner[] = {
    "|||mass>3|kinetic energy>3||||velocity>3|momentum>3|eroded momentum>3|center of gravity>3|spin>3",
    "time|part id|volume|-|-|-|-|-|-|elastic|plastic|thermal|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|crack area|wear|max ms|min dt|eid",
    "|||physical|m-scaling|%|physical|m-scaling|eroded|energy|work|energy|x-dir|y-dir|z-dir|x-dir|y-dir|z-dir|x-dir|y-dir|z-dir|COGx|COGy|COGz|x|y|z"};
// First variant of unit 107, used while detail::kw(107) is 0. The impulses come in the order
// total, air, soil, HE, whereas particle_contact.out has HE before soil, so the two files can not
// share one list of positions.
const AsciiColumn kpblast_contact_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Part id*", 0, 0},
    {"#! Total impulse in X-direction*", 26, 0},
    {"#! Total impulse in Y-direction*", 26, 0},
    {"#! Total impulse in Z-direction*", 26, 0},
    {"#! Impulse in X-direction from air*", 26, 0},
    {"#! Impulse in Y-direction from air*", 26, 0},
    {"#! Impulse in Z-direction from air*", 26, 0},
    {"#! Impulse in X-direction from soil*", 26, 0},
    {"#! Impulse in Y-direction from soil*", 26, 0},
    {"#! Impulse in Z-direction from soil*", 26, 0},
    {"#! Impulse in X-direction from HE*", 26, 0},
    {"#! Impulse in Y-direction from HE*", 26, 0},
    {"#! Impulse in Z-direction from HE*", 26, 0},
    {"#! Maximum contact penetration*", 23, 0},
};
// The record format of this file is an empty string, so all 15 cells get the default of 12
// characters and the ruler has 1 + 15 x 13 = 196. The bar at the end of rows 1 and 3 makes the
// empty cell of the penetration column; leaving it out would give the same line through the
// padding.
const char* const kpblast_contact_out_banner[] = {
    "||total impulse>3|air impulse>3|soil impulse>3|HE impulse>3|",
    "time|pid|-|-|-|-|-|-|-|-|-|-|-|-|pene_max",
    "||ix|iy|iz|ix|iy|iz|ix|iy|iz|ix|iy|iz|"};
// Second variant of unit 107. It has its own slot, 35 instead of 8, so the path changes together
// with the columns. Its counts, 6 columns and 3 banner rows, stand in the second initialiser of
// the same catalogue entry.
const AsciiColumn kpsoil_contact_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Part id*", 0, 0},
    {"#! Impulse in X-direction from soil*", 26, 0},
    {"#! Impulse in Y-direction from soil*", 26, 0},
    {"#! Impulse in Z-direction from soil*", 26, 0},
    {"#! Maximum contact penetration*", 23, 0},
};
// Two blank cells, one of 38 characters over the three impulses and one blank cell: 2 + 3 + 1 = 6
// columns.
const char* const kpsoil_contact_out_banner[] = {
    "||soil impulse>3|",
    "time|pid|-|-|-|pene_max",
    "||ix|iy|iz|"};
// The time and eleven step sizes fill the twelve 15-character fields; the integers and the clock
// time follow. The overall step size has no condition, the other ten have one each, so a run
// without thermal conduction, for example, still has a thermal field, marked "#.".
const AsciiColumn kdt_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Time step size*", 20, 0},
    {"#! Element time step size*", 20, 18},
    {"#! Surface SPH time step size*", 20, 19},
    {"#! Discrete particle time step size*", 20, 20},
    {"#! Contact time step size*", 20, 21},
    {"#! Spring time step size*", 20, 22},
    {"#! Thermal time step size*", 20, 23},
    {"#! Rigid body joint time step size*", 20, 24},
    {"#! Rebar time step size*", 20, 25},
    {"#! Damper time step size*", 20, 26},
    {"#! CFD time step size*", 20, 7},
    {"#. Id of element with the smallest critical time step size*", 0, 0},
    {"#! Number of time steps*", 0, 0},
    {"#! Clock time*", 100, 0},
};
// The cells are 14 characters wide twelve times, then nine twice and twelve once, which gives a
// ruler of 1 + 180 + 20 + 13 = 214. The scale item 1p in the format must not count as a field, or
// all widths would move one column to the right.
const char* const kdt_out_banner[] = {"time|dt|dt_el|dt_sph|dt_dp|dt_contact|dt_spring|dt_thermal|dt_rbj|dt_rebar|dt_damper|dt_CFD|ID_el|num dt|clock time"};
// The conditional rows are the impulse (11), the creep strain (27), the burn fraction (1) and
// three rows that share condition 28. The file has no fixed record format in the catalogue, so the
// 42 cells take the default width and the ruler has 1 + 42 x 13 = 547 characters.
const AsciiColumn ksensor_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-displacement*", 2, 0},
    {"#! Y-displacement*", 2, 0},
    {"#! Z-displacement*", 2, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! Contact/applied pressure*", 27, 0},
    {"#! Impulse intensity*", 17, 11},
    {"#! Stress XX*", 5, 0},
    {"#! Stress YY*", 5, 0},
    {"#! Stress ZZ*", 5, 0},
    {"#! Stress XY*", 5, 0},
    {"#! Stress YZ*", 5, 0},
    {"#! Stress ZX*", 5, 0},
    {"#! Strain XX*", 28, 0},
    {"#! Strain YY*", 28, 0},
    {"#! Strain ZZ*", 28, 0},
    {"#! Strain XY*", 28, 0},
    {"#! Strain YZ*", 28, 0},
    {"#! Strain ZX*", 28, 0},
    {"#! Effective stress (von Mises)*", 5, 0},
    {"#! Pressure*", 27, 0},
    {"#! First principal stress*", 5, 0},
    {"#! Pressure over flow stress*", 0, 0},
    {"#! Effective plastic strain*", 25, 0},
    {"#! Effective creep strain*", 0, 27},
    {"#! Volumetric strain*", 28, 0},
    {"#! Max principal surface strain*", 28, 0},
    {"#! Min principal surface strain*", 28, 0},
    {"#! Effective plastic strain rate*", 12, 0},
    {"#! Damage*", 24, 0},
    {"#! Temperature*", 8, 0},
    {"#! Burn fraction*", 0, 1},
    {"#! Martensite fraction*", 0, 28},
    {"#! Plastic strain in Austenite*", 0, 28},
    {"#! Plastic strain in Martensite*", 0, 28},
    {"#! Flow stress*", 5, 0},
};
// Only the position ties a name to its column. A row inserted into the table above needs a cell at
// the same place here, otherwise the later names stand over the wrong values without any message.
const char* const ksensor_out_banner[] = {"time|id|x|y|z|dx|dy|dz|vx|vy|vz|contact p|impulse|sig-xx|sig-yy|sig-zz|sig-xy|sig-yz|sig-zx|eps-xx|eps-yy|eps-zz|eps-xy|eps-yz|eps-zx|seff|p|sig1|psy|epsp|epsc|epsv|eps1|eps2|rate|dmg|T|F|X|epsp_1|epsp_m|sy"};
// First variant of unit 110, for gas and soil together: two gas energies, four soil energies,
// flux, contact, six momentum components and the collision count, with the time 16 rows.
const AsciiColumn kpblast_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Kinetic energy in detonation products and air*", 6, 0},
    {"#! Internal energy in detonation products and air*", 6, 0},
    {"#! Kinetic energy in soil*", 6, 0},
    {"#! Elastic energy in soil*", 6, 0},
    {"#! Dissipated damping energy in soil*", 6, 0},
    {"#! Dissipated friction energy in soil*", 6, 0},
    {"#! Energy flux across boundary of computational domain*", 6, 0},
    {"#! Contact energy*", 6, 0},
    {"#! X-momentum of detonation products and air*", 16, 0},
    {"#! Y-momentum of detonation products and air*", 16, 0},
    {"#! Z-momentum of detonation products and air*", 16, 0},
    {"#! X-momentum of soil*", 16, 0},
    {"#! Y-momentum of soil*", 16, 0},
    {"#! Z-momentum of soil*", 16, 0},
    {"#! Number of gas-gas particle collisions*", 0, 0},
};
// The rows are read downwards: column 8 gives "energy", "of leaked", "particles" and column 9
// gives a blank, "contact", "energy". "soil energy" spans four columns, which is 4 x 12 + 3 = 51
// characters.
const char* const kpblast_out_banner[] = {
    "|gas energy>2|soil energy>4|energy||gas momentum>3|soil momentum>3|",
    "time|-|-|-|-|-|-|of leaked|contact|-|-|-|-|-|-|collisions",
    "|kinetic|internal|kinetic|elastic|damping|friction|particles|energy|x|y|z|x|y|z|"};
// Second variant of unit 110, with slot 34. It lacks the two gas energies, the three gas momentum
// components and the collision count of the first variant: 16 - 6 = 10 rows. A reader has to tell
// the two apart by the file name or the header, as the positions differ from the second field on.
const AsciiColumn kpsoil_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Kinetic energy in soil*", 6, 0},
    {"#! Elastic energy in soil*", 6, 0},
    {"#! Dissipated damping energy in soil*", 6, 0},
    {"#! Dissipated friction energy in soil*", 6, 0},
    {"#! Energy flux across boundary of computational domain*", 6, 0},
    {"#! Contact energy*", 6, 0},
    {"#! X-momentum of soil*", 16, 0},
    {"#! Y-momentum of soil*", 16, 0},
    {"#! Z-momentum of soil*", 16, 0},
};
const char* const kpsoil_out_banner[] = {
    "|soil energy>4|energy||soil momentum>3",
    "time|-|-|-|-|of leaked|contact|-|-|-",
    "|kinetic|internal|kinetic|elastic|particles|energy|x|y|z"};
// The file depends on condition 30, which looks at rivets alone. The connector column of
// energy.out uses condition 6 and is also active with spot welds, so that column can be active
// while this file is absent.
const AsciiColumn kspr_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ SPR id*", 0, 0},
    {"#! Damage*", 0, 0},
    {"#! Force in X-direction*", 10, 0},
    {"#! Force in Y-direction*", 10, 0},
    {"#! Force in Z-direction*", 10, 0},
    {"#! Torque about X-axis*", 15, 0},
    {"#! Torque about Y-axis*", 15, 0},
    {"#! Torque about Z-axis*", 15, 0},
    {"#! Normal displacement*", 2, 0},
    {"#! Shear displacement*", 2, 0},
    {"#! Dissipated energy*", 6, 0},
};
// Twelve names for time, id and ten reals, which is a record of 13 + 10 + 130 = 153 characters.
const char* const kspr_out_banner[] = {"time|id|damage|fx|fy|fz|tx|ty|tz|dn|ds|energy"};
// Condition 31 for this file looks at spring_count alone, while the spring column of dt.out also
// becomes active with rebar trusses or spot welds. A spring step size in dt.out is thus no sign
// that this file exists.
const AsciiColumn kspring_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Spring id*", 0, 0},
    {"#! Elongation*", 2, 0},
    {"#! Total force*", 10, 0},
    {"#! Damping force*", 10, 0},
};
const char* const kspring_out_banner[] = {"time|id|elongation|ftot|fdamp"};
// Opened under condition 32, which needs merge interface records. Condition 4, used for the merge
// column of energy.out, is wider, so do not replace one by the other.
const AsciiColumn kmerge_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Merge interface id*", 0, 0},
    {"#! Force in X-direction*", 10, 0},
    {"#! Force in Y-direction*", 10, 0},
    {"#! Force in Z-direction*", 10, 0},
    {"#! Total force*", 10, 0},
    {"#! Delaminated area*", 19, 0},
    {"#! Delamination energy*", 6, 0},
    {"#! Maximum tensile stress*", 5, 0},
    {"#! Maximum shear stress*", 5, 0},
    {"#! Elastic interface energy*", 6, 0},
    {"#! Dissipated interface energy*", 6, 0},
};
const char* const kmerge_out_banner[] = {"time|id|fx|fy|fz|force|area_delam|enrg_delam|sig|tau|enrg_e|enrg_d"};
// Five groups of three, then two energies and two penetrations, make 15 + 4 = 19 reals. The
// rotational penetration has the quantity id of the rotations, 13, and the translational one has
// 23, so their labels are looked up separately.
const AsciiColumn krigid_body_joint_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Joint id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! Displacement in X-direction*", 2, 0},
    {"#! Displacement in Y-direction*", 2, 0},
    {"#! Displacement in Z-direction*", 2, 0},
    {"#! Rotation about X-axis*", 13, 0},
    {"#! Rotation about Y-axis*", 13, 0},
    {"#! Rotation about Z-axis*", 13, 0},
    {"#! Force in X-direction*", 10, 0},
    {"#! Force in Y-direction*", 10, 0},
    {"#! Force in Z-direction*", 10, 0},
    {"#! Torque about X-axis*", 15, 0},
    {"#! Torque about Y-axis*", 15, 0},
    {"#! Torque about Z-axis*", 15, 0},
    {"#! Dissipated friction energy*", 6, 0},
    {"#! Elastic energy*", 6, 0},
    {"#! Translational penetration*", 23, 0},
    {"#! Rotational penetration*", 13, 0},
};
const char* const krigid_body_joint_out_banner[] = {"time|id|xc|yc|zc|dx|dy|dz|rx|ry|rz|fx|fy|fz|tx|ty|tz|dissipated|elastic|tr-pene|rot-pene"};
// The same 24 fields as rigid.out, with a connector id in the second one. The reopening differs:
// when a continued run has to create the file anew, this one gets the unit system line and
// rigid.out does not.
const AsciiColumn kconnector_rigid_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Rigid connector id*", 0, 0},
    {"#! Displacement of the connector in X-direction*", 2, 0},
    {"#! Displacement of the connector in Y-direction*", 2, 0},
    {"#! Displacement of the connector in Z-direction*", 2, 0},
    {"#! Velocity of the connector in X-direction*", 7, 0},
    {"#! Velocity of the connector in Y-direction*", 7, 0},
    {"#! Velocity of the connector in Z-direction*", 7, 0},
    {"#! Acceleration of the connector in X-direction*", 9, 0},
    {"#! Acceleration of the connector in Y-direction*", 9, 0},
    {"#! Acceleration of the connector in Z-direction*", 9, 0},
    {"#! Rotation of the connector about X-axis*", 13, 0},
    {"#! Rotation of the connector about Y-axis*", 13, 0},
    {"#! Rotation of the connector about Z-axis*", 13, 0},
    {"#! Spin of the connector about X-axis*", 14, 0},
    {"#! Spin of the connector about Y-axis*", 14, 0},
    {"#! Spin of the connector about Z-axis*", 14, 0},
    {"#! Resulting force acting on the connector in X-direction*", 10, 0},
    {"#! Resulting force acting on the connector in Y-direction*", 10, 0},
    {"#! Resulting force acting on the connector in Z-direction*", 10, 0},
    {"#! Resulting torque about X-axis that is acting on the connector*", 15, 0},
    {"#! Resulting torque about Y-axis that is acting on the connector*", 15, 0},
    {"#! Resulting torque about Z-axis that is acting on the connector*", 15, 0},
    {"#! External work*", 6, 0},
};
const char* const kconnector_rigid_out_banner[] = {"time|id|dx|dy|dz|vx|vy|vz|ax|ay|az|rx|ry|rz|ohmx|ohmy|ohmz|fx|fy|fz|mx|my|mz|wext"};
// Influx and outflux are separate columns and both use quantity 6, the id that the energy rows
// carry. With time and id there are four fields, 13 + 10 + 26 = 49 characters.
const AsciiColumn kprescribed_thermal_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Prescribed thermal id*", 0, 0},
    {"#! Heat influx*", 6, 0},
    {"#! Heat outflux*", 6, 0},
};
const char* const kprescribed_thermal_out_banner[] = {"time|id|Qin|Qout"};
// The second integer field holds the type, not an id, so its row has the mark "#." while the id
// has "#$". The nine axis components carry quantity 0, meaning no output quantity, and follow the
// origin.
const AsciiColumn kcoordinate_system_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Coordinate system id*", 0, 0},
    {"#. Coordinate system type*", 0, 0},
    {"#! Origin X*", 21, 0},
    {"#! Origin Y*", 21, 0},
    {"#! Origin Z*", 21, 0},
    {"#! Xx*", 0, 0},
    {"#! Xy*", 0, 0},
    {"#! Xz*", 0, 0},
    {"#! Yx*", 0, 0},
    {"#! Yy*", 0, 0},
    {"#! Yz*", 0, 0},
    {"#! Zx*", 0, 0},
    {"#! Zy*", 0, 0},
    {"#! Zz*", 0, 0},
};
const char* const kcoordinate_system_out_banner[] = {"time|id|type|X0|Y0|Z0|Xx|Xy|Xz|Yx|Yy|Yz|Zx|Zy|Zz"};
// Condition 36 asks for particle sensors and for pdomain_present equal to 0; particle_sensor.out,
// under condition 50, asks for the same sensors with pdomain_present not 0. One model state
// therefore selects at most one of the two files. The densities run air, soil, HE here.
const AsciiColumn kpblast_sensor_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! Air density*", 4, 0},
    {"#! Soil density*", 4, 0},
    {"#! HE density*", 4, 0},
    {"#! Static gas pressure*", 27, 0},
    {"#! Number of particles*", 0, 0},
};
const char* const kpblast_sensor_out_banner[] = {"time|id|x|y|z|vx|vy|vz|rho_air|rho_soil|rho_he|p|N"};
// The velocity follows the position directly, as there are no displacement rows in this table;
// positions taken from sensor.out do not fit it. With no record format given, the 16 cells have 12
// characters each.
const AsciiColumn ksensor_rebar_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! Axial stress*", 5, 0},
    {"#! Shear stress*", 5, 0},
    {"#! Axial force*", 10, 0},
    {"#! Shear force*", 10, 0},
    {"#! Plastic strain*", 25, 0},
    {"#! Plastic strain rate*", 12, 0},
    {"#! Damage*", 24, 0},
    {"#! Tangential slip*", 2, 0},
};
const char* const ksensor_rebar_out_banner[] = {"time|id|x|y|z|vx|vy|vz|sig|tau|Fn|Ft|eps|rate|dmg|slip"};
// Mass and four energies behind time and id. The slip energy has a column of its own, so it is not
// to be looked for in the plastic energy column.
const AsciiColumn krebar_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Rebar id*", 0, 0},
    {"#! Mass*", 1, 0},
    {"#! Kinetic energy*", 6, 0},
    {"#! Elastic energy*", 6, 0},
    {"#! Plastic energy*", 6, 0},
    {"#! Interface slip energy*", 6, 0},
};
const char* const krebar_out_banner[] = {"time|id|mass|Wk|We|Wp|Ws"};
// There is no entity id: the integer field in second place is the number of ignited grains, and
// its row has the mark "#!" instead of "#$". Mass and area follow, then pressure, temperature and
// burn rate with average, minimum and maximum each: 2 + 3 x 3 = 11 reals.
const AsciiColumn kpowder_burn_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Ignited grains*", 0, 0},
    {"#! Mass*", 1, 0},
    {"#! Area*", 19, 0},
    {"#! Average pressure*", 27, 0},
    {"#! Min pressure*", 27, 0},
    {"#! Max pressure*", 27, 0},
    {"#! Average temperature*", 8, 0},
    {"#! Min temperature*", 8, 0},
    {"#! Max temperature*", 8, 0},
    {"#! Average burn rate*", 7, 0},
    {"#! Min burn rate*", 7, 0},
    {"#! Max burn rate*", 7, 0},
};
const char* const kpowder_burn_out_banner[] = {"time|N|mass|area|pavg|pmin|pmax|Tavg|Tmin|Tmax|ravg|rmin|rmax"};
// The time field is e13.5 here, where most formats of the catalogue begin with e13.6. The width is
// 13 in both cases, so the banner is unaffected; only the number of digits differs.
const AsciiColumn kadd_mass_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Add mass id*", 0, 0},
    {"#! Mass*", 1, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! X-momentum*", 16, 0},
    {"#! Y-momentum*", 16, 0},
    {"#! Z-momentum*", 16, 0},
    {"#! Kinetic energy*", 6, 0},
};
// The coordinates are headed COGx, COGy and COGz and the momentum ix, iy and iz, so the short
// names differ from the long column texts; the order is the same.
const char* const kadd_mass_out_banner[] = {"time|id|mass|COGx|COGy|COGz|vx|vy|vz|ix|iy|iz|wk"};
// The energies come first, by kind of particle: two for air, three for high explosive, four for
// soil and four for SPH. Flux and contact follow, then twelve momentum components and the integer
// collision count: 1 + 13 + 2 + 12 + 1 = 29. Conditions 41 to 44 act on the energies and the
// momentum of one kind together. This file is opened as here_new, so on a fresh run an existing
// one is refused and stop_code is called.
const AsciiColumn kparticle_domain_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Kinetic energy - air*", 6, 41},
    {"#! Thermal energy - air*", 6, 41},
    {"#! Kinetic energy - high explosive*", 6, 42},
    {"#! Thermal energy - high explosive*", 6, 42},
    {"#! Chemical energy - high explosive*", 6, 42},
    {"#! Kinetic energy - soil*", 6, 43},
    {"#! Elastic energy - soil*", 6, 43},
    {"#! Friction energy - soil*", 6, 43},
    {"#! Damping energy - soil*", 6, 43},
    {"#! Kinetic energy - SPH*", 6, 44},
    {"#! Elastic energy - SPH*", 6, 44},
    {"#! Damping energy - SPH*", 6, 44},
    {"#! Plastic energy - SPH*", 6, 44},
    {"#! Energy flux across boundary of computational domain*", 6, 0},
    {"#! Contact energy*", 6, 0},
    {"#! X-momentum - air*", 16, 41},
    {"#! Y-momentum - air*", 16, 41},
    {"#! Z-momentum - air*", 16, 41},
    {"#! X-momentum - high explosive*", 16, 42},
    {"#! Y-momentum - high explosive*", 16, 42},
    {"#! Z-momentum - high explosive*", 16, 42},
    {"#! X-momentum - soil*", 16, 43},
    {"#! Y-momentum - soil*", 16, 43},
    {"#! Z-momentum - soil*", 16, 43},
    {"#! X-momentum - SPH*", 16, 44},
    {"#! Y-momentum - SPH*", 16, 44},
    {"#! Z-momentum - SPH*", 16, 44},
    {"#! Number of gas-gas particle collisions*", 0, 0},
};
// The endings a, he, s and sph name the kind of particle. The energies do not follow one pattern:
// soil has friction before damping, SPH has damping before plastic, so do not carry the order over
// from one kind to the next.
const char* const kparticle_domain_out_banner[] = {"time|Wka|Wta|Wkhe|Wthe|Wche|Wks|Wes|Wfs|Wds|Wksph|Wesph|Wdsph|Wpsph|Wflux|Wcont|ixa|iya|iza|ixhe|iyhe|izhe|ixs|iys|izs|ixsph|iysph|izsph|ncoll"};
// The particle count is an integer field between reals: ten reals, i10, then the removed mass as
// e13.5. Its banner cell has nine characters and the last one twelve. The chemical energy has no
// condition, so it stays active even without high explosive.
const AsciiColumn kparticle_sub_domain_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sub-domain id*", 0, 0},
    {"#! Mass*", 1, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! X-momentum*", 16, 0},
    {"#! Y-momentum*", 16, 0},
    {"#! Z-momentum*", 16, 0},
    {"#! Kinetic energy*", 6, 0},
    {"#! Internal energy*", 6, 0},
    {"#! Chemical energy (HE)*", 6, 0},
    {"#! Number of particles*", 0, 0},
    {"#! Removed mass*", 1, 0},
};
const char* const kparticle_sub_domain_out_banner[] = {"time|id|mass|vx|vy|vz|ix|iy|iz|Wk|Wi|Wc|N|removed"};
// Conditions 46 to 49 each cover one kind of particle. Soil and SPH have impulses and forces, so a
// false condition 49 marks six rows as inactive, 15 to 17 and 22 to 24; air and HE have impulses
// alone, three rows each. The penetration stands between the impulses and the forces.
const AsciiColumn kparticle_contact_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Part id*", 0, 0},
    {"#! Total impulse in X-direction*", 26, 0},
    {"#! Total impulse in Y-direction*", 26, 0},
    {"#! Total impulse in Z-direction*", 26, 0},
    {"#! Impulse in X-direction from air*", 26, 46},
    {"#! Impulse in Y-direction from air*", 26, 46},
    {"#! Impulse in Z-direction from air*", 26, 46},
    {"#! Impulse in X-direction from HE*", 26, 47},
    {"#! Impulse in Y-direction from HE*", 26, 47},
    {"#! Impulse in Z-direction from HE*", 26, 47},
    {"#! Impulse in X-direction from soil*", 26, 48},
    {"#! Impulse in Y-direction from soil*", 26, 48},
    {"#! Impulse in Z-direction from soil*", 26, 48},
    {"#! Impulse in X-direction from SPH*", 26, 49},
    {"#! Impulse in Y-direction from SPH*", 26, 49},
    {"#! Impulse in Z-direction from SPH*", 26, 49},
    {"#! Maximum contact penetration*", 23, 0},
    {"#! Force in X-direction from soil*", 10, 48},
    {"#! Force in Y-direction from soil*", 10, 48},
    {"#! Force in Z-direction from soil*", 10, 48},
    {"#! Force in X-direction from SPH*", 10, 49},
    {"#! Force in Y-direction from SPH*", 10, 49},
    {"#! Force in Z-direction from SPH*", 10, 49},
};
// The first row counts 2 + 5 x 3 + 1 + 2 x 3 = 24 cells; the empty one is over the penetration.
// "SPH force" stands in 38 characters with 15 blanks before it and 14 after, because an odd blank
// goes to the left.
const char* const kparticle_contact_out_banner[] = {
    "||total impulse>3|air impulse>3|HE impulse>3|soil impulse>3|SPH impulse>3||soil force>3|SPH force>3",
    "time|pid|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|pene_max|-|-|-|-|-|-",
    "||ix|iy|iz|ix|iy|iz|ix|iy|iz|ix|iy|iz|ix|iy|iz||fx|fy|fz|fx|fy|fz"};
// The four densities run air, HE, soil, SPH, which is not the order of pblast_sensor.out, and each
// has its own condition. The pressure and the particle count are always marked active.
const AsciiColumn kparticle_sensor_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! Air density*", 4, 46},
    {"#! HE density*", 4, 47},
    {"#! Soil density*", 4, 48},
    {"#! SPH density*", 4, 49},
    {"#! Static gas pressure*", 27, 0},
    {"#! Number of particles*", 0, 0},
};
const char* const kparticle_sensor_out_banner[] = {"time|id|x|y|z|vx|vy|vz|rho_air|rho_he|rho_soil|rho_sph|p|N"};
// The resultant comes before the components. Five reals follow time and id, which is 13 + 10 + 65
// = 88 characters for a record.
const AsciiColumn kload_force_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command id*", 0, 0},
    {"#! Resultant force*", 10, 0},
    {"#! X-force*", 10, 0},
    {"#! Y-force*", 10, 0},
    {"#! Z-force*", 10, 0},
    {"#! External work*", 6, 0},
};
const char* const kload_force_out_banner[] = {"time|id|F|Fx|Fy|Fz|wext"};
// The first six fields are those of load_force.out; the area then comes before the work, so the
// work is the eighth field here and the seventh there. Loads on SPH have a separate file, chosen
// by condition 75.
const AsciiColumn kload_pressure_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command id*", 0, 0},
    {"#! Resultant force*", 10, 0},
    {"#! X-force*", 10, 0},
    {"#! Y-force*", 10, 0},
    {"#! Z-force*", 10, 0},
    {"#! Area*", 19, 0},
    {"#! External work*", 6, 0},
    {"#! Volume*", 18, 0},
};
const char* const kload_pressure_out_banner[] = {"time|id|F|Fx|Fy|Fz|area|wext|volume"};
// Time is written as e13.5, as in add_mass.out. The damage has quantity 0, unlike the damage rows
// of element.out and sensor.out, which use 24, so the label is looked up under another id.
const AsciiColumn kglue_surface_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command id*", 0, 0},
    {"#! Resultant force*", 10, 0},
    {"#! X-force*", 10, 0},
    {"#! Y-force*", 10, 0},
    {"#! Z-force*", 10, 0},
    {"#! Area*", 19, 0},
    {"#! Elastic energy*", 6, 0},
    {"#! Dissipated energy*", 6, 0},
    {"#! Maxiumum damage*", 0, 0},
};
const char* const kglue_surface_out_banner[] = {"time|id|F|Fx|Fy|Fz|area|Wel|Wdiss|dmg"};
// 17 reals lie between the two integer fields, the sensor id and the number of SPH nodes: nine for
// position, displacement and velocity, then eight scalars. The pressure and the applied pressure
// are separate columns, 14 and 19.
const AsciiColumn ksph_sensor_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-displacement*", 2, 0},
    {"#! Y-displacement*", 2, 0},
    {"#! Z-displacement*", 2, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! Velocity magnitude*", 7, 0},
    {"#! Effective stress (von Mises)*", 5, 0},
    {"#! Pressure*", 27, 0},
    {"#! Effective plastic strain*", 25, 0},
    {"#! Damage*", 24, 0},
    {"#! Temperature*", 8, 0},
    {"#! Volumetric strain*", 25, 0},
    {"#! Applied pressure*", 27, 0},
    {"#! Number of SPH nodes*", 0, 0},
};
// The names have nine characters at most and so fit the 12-character cells; the id and N cells are
// nine wide because of their i10 fields.
const char* const ksph_sensor_out_banner[] = {"time|id|x|y|z|dx|dy|dz|vx|vy|vz|vabs|sig_eff|p|eps_p|dmg|T|eps_vol|applied_p|N"};
// The count of failed connectors is an integer field between the damage and the step size:
// 1+1+5+1+1 = 9. Force and damage are maxima over a list, so one record does not tell which
// connector they belong to.
const AsciiColumn kspot_weld_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ List id*", 0, 0},
    {"#! Elastic energy*", 6, 0},
    {"#! Dissipated energy*", 6, 0},
    {"#! Largest tensile force*", 10, 0},
    {"#! Largest shear force*", 10, 0},
    {"#! Maximum damage*", 0, 0},
    {"#! Number of failed connectors*", 0, 0},
    {"#! Critical time step size*", 3, 0},
};
const char* const kspot_weld_out_banner[] = {"time|id|enrg_e|enrg_d|F_n|F_t|dmg|nfail|dt"};
// Starts like spot_weld.out with id, elastic and dissipated energy, but then gives a force vector
// instead of the largest tensile and shear force. The damage is the eighth field here and the
// seventh there.
const AsciiColumn kglue_line_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ List id*", 0, 0},
    {"#! Elastic energy*", 6, 0},
    {"#! Dissipated energy*", 6, 0},
    {"#! Force in X-direction*", 10, 0},
    {"#! Force in Y-direction*", 10, 0},
    {"#! Force in Z-direction*", 10, 0},
    {"#! Maximum damage*", 0, 0},
    {"#! Delaminated area*", 19, 0},
};
const char* const kglue_line_out_banner[] = {"time|id|enrg_e|enrg_d|F_x|F_y|F_z|dmg|A_fail"};
// Force and moment each have a resultant followed by three local components, which makes eight
// reals. Area, temperature, three coordinates and nine axis components bring them to 22. The
// components refer to the local axes, so a reader needs the nine values at the end to turn them
// into global directions.
const AsciiColumn ksection_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Section id*", 0, 0},
    {"#! Resultant force*", 10, 0},
    {"#! Force in local X-direction*", 10, 0},
    {"#! Force in local Y-direction*", 10, 0},
    {"#! Force in local Z-direction*", 10, 0},
    {"#! Resultant moment*", 15, 0},
    {"#! Moment about local X-axis*", 15, 0},
    {"#! Moment about local Y-axis*", 15, 0},
    {"#! Moment about local Z-axis*", 15, 0},
    {"#! Section area*", 19, 0},
    {"#! Average temperature*", 8, 0},
    {"#! X-center of gravity*", 21, 0},
    {"#! Y-center of gravity*", 21, 0},
    {"#! Z-center of gravity*", 21, 0},
    {"#! Xx*", 0, 0},
    {"#! Xy*", 0, 0},
    {"#! Xz*", 0, 0},
    {"#! Yx*", 0, 0},
    {"#! Yy*", 0, 0},
    {"#! Yz*", 0, 0},
    {"#! Zx*", 0, 0},
    {"#! Zy*", 0, 0},
    {"#! Zz*", 0, 0},
};
// The last nine names, Xx to Zz, are the same as in coordinate_system.out, but they start at field
// 16 here and at field 7 there.
const char* const ksection_out_banner[] = {"time|id|F|Fx|Fy|Fz|M|Mx|My|Mz|area|T|COGx|COGy|COGz|Xx|Xy|Xz|Yx|Yy|Yz|Zx|Zy|Zz"};
// Two reals only, J and the area, in a record of 13 + 10 + 26 = 49 characters.
const AsciiColumn kJ_integral_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ J-integral id*", 0, 0},
    {"#! J*", 31, 0},
    {"#! Area*", 19, 0},
};
const char* const kJ_integral_out_banner[] = {"time|id|J|Area"};
// The extreme fluxes have their own quantity, 32, and not the 6 of the energy before them. The
// negative one comes first, as qmin in the banner.
const AsciiColumn kload_thermal_surface_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command id*", 0, 0},
    {"#! Energy*", 6, 0},
    {"#! Maximum negative heat flux*", 32, 0},
    {"#! Maximum positive heat flux*", 32, 0},
};
const char* const kload_thermal_surface_out_banner[] = {"time|id|energy|qmin|qmax"};
// The three direction rows have quantity 0 as they are plain numbers, and the banner calls them
// nx, ny and nz. No record format is given, so the nine cells make a ruler of 1 + 9 x 13 = 118
// characters.
const AsciiColumn ksensor_thickness_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! Thickness*", 33, 0},
    {"#! X-direction*", 0, 0},
    {"#! Y-direction*", 0, 0},
    {"#! Z-direction*", 0, 0},
};
const char* const ksensor_thickness_out_banner[] = {"time|id|x|y|z|thickness|nx|ny|nz"};
// Twelve reals: stresses and strains in the order XX, YY, ZZ, XY, YZ, ZX that element.out uses as
// well. There is one id field here, so the stresses start at field 3, not at field 4 as they do
// there.
const AsciiColumn ksensor_part_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! Stress XX*", 5, 0},
    {"#! Stress YY*", 5, 0},
    {"#! Stress ZZ*", 5, 0},
    {"#! Stress XY*", 5, 0},
    {"#! Stress YZ*", 5, 0},
    {"#! Stress ZX*", 5, 0},
    {"#! Strain XX*", 0, 0},
    {"#! Strain YY*", 0, 0},
    {"#! Strain ZZ*", 0, 0},
    {"#! Strain XY*", 0, 0},
    {"#! Strain YZ*", 0, 0},
    {"#! Strain ZX*", 0, 0},
};
const char* const ksensor_part_out_banner[] = {"time|id|sig_xx|sig_yy|sig_zz|sig_xy|sig_yz|sig_zx|eps_xx|eps_yy|eps_zz|eps_xy|eps_yz|eps_zx"};
// Normal force, shear force and moment come first, then the two deformations and the two energies.
// Condition 26, which opens this file, also controls the damper step size in dt.out, so both
// appear together.
const AsciiColumn kdamper_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Damper id*", 0, 0},
    {"#! Normal force*", 10, 0},
    {"#! Shear force*", 10, 0},
    {"#! Moment*", 15, 0},
    {"#! Compression*", 2, 0},
    {"#! Shear displacement*", 2, 0},
    {"#! Elastic energy*", 6, 0},
    {"#! Dissipated energy*", 6, 0},
};
const char* const kdamper_out_banner[] = {"time|id|Fn|Ft|M|dc|ds|We|Wd"};
// The resultants stand behind the components here, whereas load_force.out puts the resultant
// first. Taking positions from one file for the other would read Fx as the total force.
const AsciiColumn kforce_interact_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ ID*", 0, 0},
    {"#! Force in X-direction*", 10, 0},
    {"#! Force in Y-direction*", 10, 0},
    {"#! Force in Z-direction*", 10, 0},
    {"#! Resultant force*", 10, 0},
    {"#! Resultant radial force*", 10, 0},
};
const char* const kforce_interact_out_banner[] = {"time|id|Fx|Fy|Fz|F|Fr"};
// Uses slot 63 although its unit is 147 and unit 142 has slot 64: slots do not rise with the
// units, so look them up in the entry instead of counting.
const AsciiColumn kload_thermal_body_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command id*", 0, 0},
    {"#! Energy*", 6, 0},
    {"#! Maximum local power density*", 34, 0},
};
const char* const kload_thermal_body_out_banner[] = {"time|id|energy|Qmax"};
// There is no id column, so real values begin at the second field. The format
// "(5e13.3,i10,2e13.3)" puts the integer fragment count sixth, between the jet length and the two
// momentum columns.
const AsciiColumn ksph_jet_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Jet correction impulse*", 26, 0},
    {"#! Tip displacement*", 2, 0},
    {"#! Tip velocity*", 7, 0},
    {"#! Accumulated jet length*", 35, 0},
    {"#! Number of fragments*", 0, 0},
    {"#! Axial momentum*", 26, 0},
    {"#! Radial momentum*", 26, 0},
};
// "impulse " keeps the odd blank of its cell on the right.
const char* const ksph_jet_out_banner[] = {"time|impulse |dtip|vtip|ljet|Nfrag|Amom|Rmom"};
// Two areas, three coordinates and a radius follow time and id, six reals in all. The enclosed
// area comes before the perforated one, in the banner as A_enc and A_per.
const AsciiColumn kwitness_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command ID*", 0, 0},
    {"#! Enclosed hit area*", 19, 0},
    {"#! Perforated area*", 19, 0},
    {"#! X-center of gravity*", 21, 0},
    {"#! Y-center of gravity*", 21, 0},
    {"#! Z-center of gravity*", 21, 0},
    {"#! Enclosing radius*", 35, 0},
};
const char* const kwitness_out_banner[] = {"time|ID|A_enc|A_per|Xc|Yc|Zc|R_enc"};
// Normal and shear force are both given by component and without a resultant; a reader that needs
// a magnitude has to form it from three columns. Average pressure stands before maximum pressure.
const AsciiColumn kcontact_force_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command ID*", 0, 0},
    {"#! Normal force X-component*", 10, 0},
    {"#! Normal force Y-component*", 10, 0},
    {"#! Normal force Z-component*", 10, 0},
    {"#! Shear force X-component*", 10, 0},
    {"#! Shear force Y-component*", 10, 0},
    {"#! Shear force Z-component*", 10, 0},
    {"#! Average contact pressure*", 27, 0},
    {"#! Maximum contact pressure*", 27, 0},
    {"#! Area*", 19, 0},
};
const char* const kcontact_force_out_banner[] = {"time|ID|Fn_x|Fn_y|Fn_z|Ft_x|Ft_y|Ft_z|Pavg|Pmax|Area"};
// No id column, so the force starts at the second field, and the record is 7 x 13 = 91 characters
// long.
const AsciiColumn kapollo_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Force X-component*", 10, 0},
    {"#! Force Y-component*", 10, 0},
    {"#! Force Z-component*", 10, 0},
    {"#! Average pressure*", 27, 0},
    {"#! Maximum pressure*", 27, 0},
    {"#! Area*", 19, 0},
};
const char* const kapollo_out_banner[] = {"time|Fx|Fy|Fz|Pavg|Pmax|Area"};
// The bubble values are split: its position comes first, its pressure, radius and migration last,
// with force, pressure and area of the structure in between. The two averages and maxima must not
// be mixed up with the bubble pressure in field 12.
const AsciiColumn kundex_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command ID*", 0, 0},
    {"#! Bubble X-coordinate*", 21, 0},
    {"#! Bubble Y-coordinate*", 21, 0},
    {"#! Bubble Z-coordinate*", 21, 0},
    {"#! Force X-component*", 10, 0},
    {"#! Force Y-component*", 10, 0},
    {"#! Force Z-component*", 10, 0},
    {"#! Average pressure on structure*", 27, 0},
    {"#! Maximum pressure on structure*", 27, 0},
    {"#! Area of loaded structure*", 19, 0},
    {"#! Bubble pressure*", 27, 0},
    {"#! Bubble radius*", 35, 0},
    {"#! Vertical migration*", 2, 0},
};
const char* const kundex_out_banner[] = {"time|ID|xc|yc|zc|Fx|Fy|Fz|Pavg|Pmax|Area|Pbubble|Radius|Migration"};
// Its condition, 69, tests blast sensors alone. The same sensors also make condition 29 true, so
// sensor.out is opened along with this file.
const AsciiColumn ksensor_air_blast_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor ID*", 0, 0},
    {"#! Sensor X-coordinate*", 21, 0},
    {"#! Sensor Y-coordinate*", 21, 0},
    {"#! Sensor Z-coordinate*", 21, 0},
    {"#! Pressure*", 27, 0},
};
const char* const ksensor_air_blast_out_banner[] = {"time|ID|xc|yc|zc|p"};
// The scale factor has quantity 0, being a ratio, while the wave length and the energy have ids of
// their own. Three reals follow time and id.
const AsciiColumn kfrequency_cutoff_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Command ID*", 0, 0},
    {"#! Critical wave length*", 35, 0},
    {"#! Time step scale factor*", 0, 0},
    {"#! Non-physical kinetic energy*", 6, 0},
};
const char* const kfrequency_cutoff_out_banner[] = {"time|ID|lambda|dt_sf|wk_ms"};
// Smallest table of the catalogue: time and one impulse, both e13.3. The impulse has the quantity
// id 26, as in the contact files.
const AsciiColumn kparticle_sph_jet_lsc_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Impulse*", 26, 0},
};
// The closing blank belongs to the text: "impulse " has two blanks before it in its 12 characters,
// where the bare word would get three and stand one place further right.
const char* const kparticle_sph_jet_lsc_out_banner[] = {"time|impulse "};
// The speed stands directly behind its components, before the pressure. Two densities follow, gas
// and HE, without conditions, so the HE row is marked active even when no explosive is present.
const AsciiColumn kcfd_sensor_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Sensor id*", 0, 0},
    {"#! X-coordinate*", 21, 0},
    {"#! Y-coordinate*", 21, 0},
    {"#! Z-coordinate*", 21, 0},
    {"#! X-velocity*", 7, 0},
    {"#! Y-velocity*", 7, 0},
    {"#! Z-velocity*", 7, 0},
    {"#! Velocity magnitude*", 7, 0},
    {"#! Pressure*", 27, 0},
    {"#! Gas density*", 4, 0},
    {"#! HE density*", 4, 0},
    {"#! Temperature*", 8, 0},
};
const char* const kcfd_sensor_out_banner[] = {"time|id|x|y|z|vx|vy|vz|vabs|pres|dens_gas|dens_he|T"};
// The step count at the end has an i8 field, so its cell has seven characters, and values up to
// 99,999,999 fit. With twelve reals between it and the time, a record has 13 + 156 + 8 = 177
// characters. The file shares condition 7 with the CFD columns of energy.out and dt.out.
const AsciiColumn kcfd_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#! Time step size*", 3, 0},
    {"#! Internal energy*", 6, 0},
    {"#! Kinetic energy*", 6, 0},
    {"#! Undetonated energy*", 6, 0},
    {"#! Released afterburn energy*", 6, 0},
    {"#! Energy flux across boundary*", 6, 0},
    {"#! X-momentum*", 16, 0},
    {"#! Y-momentum*", 16, 0},
    {"#! Z-momentum*", 16, 0},
    {"#! Maximum speed-of sound*", 7, 0},
    {"#! Maximum velocity*", 7, 0},
    {"#! Total mass*", 1, 0},
    {"#! Number of time steps*", 0, 0},
};
const char* const kcfd_out_banner[] = {"time|dt_cfd|Wi|Wk|Wc|Wa|Wf|momx|momy|momz|cmax|vmax|mass|N"};
// The axis of the bolt is given by three numbers of quantity 0 at the end, and the normal and
// shear forces are single values, not vectors.
const AsciiColumn kbolt_force_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Bolt id*", 0, 0},
    {"#! Normal force*", 10, 0},
    {"#! Shear force*", 10, 0},
    {"#! Absorbed energy*", 6, 0},
    {"#! Damage*", 0, 0},
    {"#! Axial X-direction*", 0, 0},
    {"#! Axial Y-direction*", 0, 0},
    {"#! Axial Z-direction*", 0, 0},
};
const char* const kbolt_force_out_banner[] = {"time|ID|fn|ft|eint|dmg|xn|yn|zn"};
// The banner heads the remaining chemical energy eint, a name that bolt_force.out uses for its
// absorbed energy, so go by the column text and not by the short name.
const AsciiColumn kcfd_reactive_particle_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ id*", 0, 0},
    {"#! Mass*", 1, 0},
    {"#! Remaining chemical energy*", 6, 0},
    {"#! X-center of gravity*", 21, 0},
    {"#! Y-center of gravity*", 21, 0},
    {"#! Z-center of gravity*", 21, 0},
};
const char* const kcfd_reactive_particle_out_banner[] = {"time|ID|mass|eint|COGx|COGy|COGz"};
// Twelve reals follow the id. The first load_pressure.out value is a resultant, but this file
// begins with the components and has no resultant, so the two need separate lists of positions
// though both describe pressure loads.
const AsciiColumn kload_pressure_sph_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ id*", 0, 0},
    {"#! Force X-direction*", 10, 0},
    {"#! Force Y-direction*", 10, 0},
    {"#! Force Z-direction*", 10, 0},
    {"#! Average pressure*", 27, 0},
    {"#! X-center of gravity*", 21, 0},
    {"#! Y-center of gravity*", 21, 0},
    {"#! Z-center of gravity*", 21, 0},
    {"#! Average distance from COG*", 22, 0},
    {"#! Area*", 19, 0},
    {"#! Volume*", 18, 0},
    {"#! External work*", 6, 0},
    {"#! Scale factor*", 0, 0},
};
const char* const kload_pressure_sph_out_banner[] = {"time|ID|Fx|Fy|Fz|pres|cogx|cogy|cogz|davg|area|volume|Wext|sf"};
// Force and impulse are given side by side for a part, with quantity 10 for the one and 26 for the
// other. In the banner they differ by the first letter only, F and I.
const AsciiColumn kcfd_contact_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ pid*", 0, 0},
    {"#! Force X-direction*", 10, 0},
    {"#! Force Y-direction*", 10, 0},
    {"#! Force Z-direction*", 10, 0},
    {"#! Impulse X-direction*", 26, 0},
    {"#! Impulse Y-direction*", 26, 0},
    {"#! Impulse Z-direction*", 26, 0},
    {"#! External work*", 6, 0},
};
const char* const kcfd_contact_out_banner[] = {"time|PID|Fx|Fy|Fz|Ix|Iy|Iz|Wext"};
// Two blocks of four, one per cable, close the table: a curvature and the three coordinates where
// it is largest. With force and intensity there are 4 + 8 = 12 reals. The block of the second
// cable starts at field 11.
const AsciiColumn kload_em_cable_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ id*", 0, 0},
    {"#! Force X-direction*", 10, 0},
    {"#! Force Y-direction*", 10, 0},
    {"#! Force Z-direction*", 10, 0},
    {"#! Max force intensity*", 39, 0},
    {"#! Max curvature (cable 1)*", 48, 0},
    {"#! X-coordinate max curvature (cable 1)*", 21, 0},
    {"#! Y-coordinate max curvature (cable 1)*", 21, 0},
    {"#! Z-coordinate max curvature (cable 1)*", 21, 0},
    {"#! Max curvature (cable 2)*", 48, 0},
    {"#! X-coordinate max curvature (cable 2)*", 21, 0},
    {"#! Y-coordinate max curvature (cable 2)*", 21, 0},
    {"#! Z-coordinate max curvature (cable 2)*", 21, 0},
};
const char* const kload_em_cable_out_banner[] = {"time|ID|Fx|Fy|Fz|Fint|crv1|x1|y1|z1|crv2|x2|y2|z2"};
// Unit 165 is beyond the range that flush_ascii_buffers covers, so its records reach the disk
// through flush_open_ascii_units, a close or the stream's own buffering.
const AsciiColumn kload_surface_smoothing_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ id*", 0, 0},
    {"#! Accumulated impulse*", 26, 0},
    {"#! Maximum velocity difference*", 7, 0},
};
const char* const kload_surface_smoothing_out_banner[] = {"time|id|Itot|Vmax"};
// Condition 79 opens this file when powder burn runs without a gas grid; powder_burn.out needs the
// grid, so the two exclude each other. The reals are e13.6 here, still 13 wide, and the grain id
// is the second field.
const AsciiColumn kpowder_burn_shape_function_out_columns[] = {
    {"#. Time*", 3, 0},
    {"#$ Grain id*", 0, 0},
    {"#! Burn distance*", 2, 0},
    {"#! Grain volume*", 18, 0},
    {"#! Grain area*", 19, 0},
};
const char* const kpowder_burn_shape_function_out_banner[] = {"time|id|dist|vol|area"};

}  // namespace

// The counts are written by hand and must equal the lengths of the arrays: a larger one reads past
// the end, a smaller one drops the last rows. Entries are handled from top to bottom. An empty
// second variant is never chosen because variant_count is 1. An entry with the opening mode setup
// or expected is only opened here when its unit is still unconnected. An empty record format gives
// default banner widths. A new entry needs a unit of its own, since opening a unit closes what was
// connected to it.
const AsciiFile kAsciiFiles[] = {
    {1, 100, {{"energy.out", 1, kenergy_out_columns, 31, kenergy_out_banner, 4}, {}}, 1, AsciiOpen::here_unknown, AsciiReopen::unknown, 0, "(e13.6,29e13.5,e15.7)", 0},
    {2, 101, {{"contact.out", 2, kcontact_out_columns, 20, kcontact_out_banner, 3}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_without_unit_line, 60, "(e13.6,i10,14e13.5,2i10,2e13.6)", 8},
    {3, 102, {{"rigid.out", 3, krigid_out_columns, 24, krigid_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_without_unit_line, 60, "(e13.6,i10,22e13.5)", 9},
    {4, 103, {{"prescribed.out", 4, kprescribed_out_columns, 18, kprescribed_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_without_unit_line, 80, "(e13.6,i10,16e13.5)", 10},
    {5, 104, {{"node.out", 5, knode_out_columns, 18, knode_out_banner, 1}, {}}, 1, AsciiOpen::here_unknown, AsciiReopen::unknown, 0, "(e13.6,i10,16e13.5)", 12},
    {6, 105, {{"element.out", 6, kelement_out_columns, 18, kelement_out_banner, 1}, {}}, 1, AsciiOpen::here_unknown, AsciiReopen::unknown, 0, "(e13.6,2i10,15e13.5)", 13},
    {7, 106, {{"part.out", 7, kpart_out_columns, 32, kpart_out_banner, 3}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_without_unit_line, 90, "(e13.6,i10,4e13.6,25e13.5,i10)", 16},
    {8, 107, {{"pblast_contact.out", 8, kpblast_contact_out_columns, 15, kpblast_contact_out_banner, 3}, {"psoil_contact.out", 35, kpsoil_contact_out_columns, 6, kpsoil_contact_out_banner, 3}}, 2, AsciiOpen::expected, AsciiReopen::new_with_unit_line, 0, "", 17},
    {9, 108, {{"dt.out", 15, kdt_out_columns, 15, kdt_out_banner, 1}, {}}, 1, AsciiOpen::here_unknown, AsciiReopen::unknown, 0, "(1p,12e15.7,2i10,e13.5)", 0},
    {10, 109, {{"sensor.out", 27, ksensor_out_columns, 42, ksensor_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_without_unit_line, 60, "", 29},
    {11, 110, {{"pblast.out", 9, kpblast_out_columns, 16, kpblast_out_banner, 3}, {"psoil.out", 34, kpsoil_out_columns, 10, kpsoil_out_banner, 3}}, 2, AsciiOpen::here_unknown, AsciiReopen::unknown, 0, "", 17},
    {12, 112, {{"spr.out", 20, kspr_out_columns, 12, kspr_out_banner, 1}, {}}, 1, AsciiOpen::here_unknown, AsciiReopen::unknown, 0, "(e13.6,i10,10e13.5)", 30},
    {13, 113, {{"spring.out", 21, kspring_out_columns, 5, kspring_out_banner, 1}, {}}, 1, AsciiOpen::here_unknown, AsciiReopen::unknown, 0, "(e13.6,i10,3e13.5)", 31},
    {14, 114, {{"merge.out", 22, kmerge_out_columns, 12, kmerge_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,10e13.5)", 32},
    {15, 117, {{"rigid_body_joint.out", 23, krigid_body_joint_out_columns, 21, krigid_body_joint_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,19e13.5)", 24},
    {16, 118, {{"connector_rigid.out", 28, kconnector_rigid_out_columns, 24, kconnector_rigid_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,22e13.5)", 33},
    {17, 119, {{"prescribed_thermal.out", 29, kprescribed_thermal_out_columns, 4, kprescribed_thermal_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 40, "(e13.6,i10,2e13.5)", 34},
    {18, 120, {{"coordinate_system.out", 30, kcoordinate_system_out_columns, 15, kcoordinate_system_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,2i10,15e13.5)", 35},
    {19, 121, {{"pblast_sensor.out", 32, kpblast_sensor_out_columns, 13, kpblast_sensor_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "", 36},
    {20, 123, {{"sensor_rebar.out", 37, ksensor_rebar_out_columns, 16, ksensor_rebar_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "", 37},
    {21, 124, {{"rebar.out", 38, krebar_out_columns, 7, krebar_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 40, "(e13.6,i10,5e13.5)", 38},
    {22, 126, {{"powder_burn.out", 41, kpowder_burn_out_columns, 13, kpowder_burn_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,i10,11e13.5)", 39},
    {23, 128, {{"add_mass.out", 45, kadd_mass_out_columns, 13, kadd_mass_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.5,i10,11e13.5)", 40},
    {24, 129, {{"particle_domain.out", 46, kparticle_domain_out_columns, 29, kparticle_domain_out_banner, 1}, {}}, 1, AsciiOpen::here_new, AsciiReopen::new_file, 0, "(e13.6,27e13.5,i10)", 45},
    {25, 130, {{"particle_sub_domain.out", 47, kparticle_sub_domain_out_columns, 14, kparticle_sub_domain_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,i10,10e13.5,i10,e13.5)", 45},
    {26, 131, {{"particle_contact.out", 49, kparticle_contact_out_columns, 24, kparticle_contact_out_banner, 3}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,22e13.5)", 45},
    {27, 132, {{"particle_sensor.out", 50, kparticle_sensor_out_columns, 14, kparticle_sensor_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "(e13.6,i10,11e13.5,i10)", 50},
    {28, 133, {{"load_force.out", 52, kload_force_out_columns, 7, kload_force_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,5e13.5)", 51},
    {29, 134, {{"load_pressure.out", 53, kload_pressure_out_columns, 9, kload_pressure_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,7e13.5)", 52},
    {30, 135, {{"glue_surface.out", 55, kglue_surface_out_columns, 10, kglue_surface_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "(e13.5,i10,8e13.5)", 53},
    {31, 136, {{"sph_sensor.out", 56, ksph_sensor_out_columns, 20, ksph_sensor_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "(e13.6,i10,17e13.5,i10)", 54},
    {32, 137, {{"spot_weld.out", 57, kspot_weld_out_columns, 9, kspot_weld_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,5e13.5,i10,e13.6)", 55},
    {33, 138, {{"glue_line.out", 58, kglue_line_out_columns, 9, kglue_line_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,7e13.5)", 56},
    {34, 139, {{"section.out", 59, ksection_out_columns, 24, ksection_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,22e13.5)", 57},
    {35, 140, {{"J_integral.out", 61, kJ_integral_out_columns, 4, kJ_integral_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,2e13.5)", 58},
    {36, 141, {{"load_thermal_surface.out", 62, kload_thermal_surface_out_columns, 5, kload_thermal_surface_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,3e13.5)", 59},
    {37, 142, {{"sensor_thickness.out", 64, ksensor_thickness_out_columns, 9, ksensor_thickness_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "", 60},
    {38, 143, {{"sensor_part.out", 65, ksensor_part_out_columns, 14, ksensor_part_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,12e13.5)", 61},
    {39, 145, {{"damper.out", 66, kdamper_out_columns, 9, kdamper_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "(e13.6,i10,7e13.5)", 26},
    {40, 146, {{"force_interact.out", 67, kforce_interact_out_columns, 7, kforce_interact_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "(e13.6,i10,5e13.5)", 62},
    {41, 147, {{"load_thermal_body.out", 63, kload_thermal_body_out_columns, 4, kload_thermal_body_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,2e13.5)", 63},
    {42, 150, {{"sph_jet.out", 71, ksph_jet_out_columns, 8, ksph_jet_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(5e13.3,i10,2e13.3)", 64},
    {43, 151, {{"witness.out", 74, kwitness_out_columns, 8, kwitness_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,i10,6e13.5)", 65},
    {44, 152, {{"contact_force.out", 75, kcontact_force_out_columns, 11, kcontact_force_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,i10,9e13.5)", 66},
    {45, 153, {{"apollo.out", 79, kapollo_out_columns, 7, kapollo_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,6e13.5)", 67},
    {46, 154, {{"undex.out", 80, kundex_out_columns, 14, kundex_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "(e13.6,i10,12e13.5)", 68},
    {47, 155, {{"sensor_air_blast.out", 81, ksensor_air_blast_out_columns, 6, ksensor_air_blast_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,i10,4e13.5)", 69},
    {48, 156, {{"frequency_cutoff.out", 84, kfrequency_cutoff_out_columns, 5, kfrequency_cutoff_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 100, "(e13.6,i10,3e13.5)", 70},
    {49, 157, {{"particle_sph_jet_lsc.out", 85, kparticle_sph_jet_lsc_out_columns, 2, kparticle_sph_jet_lsc_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(2e13.3)", 71},
    {50, 158, {{"cfd_sensor.out", 86, kcfd_sensor_out_columns, 13, kcfd_sensor_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "", 72},
    {51, 159, {{"cfd.out", 87, kcfd_out_columns, 14, kcfd_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,12e13.5,i8)", 7},
    {52, 160, {{"bolt_force.out", 93, kbolt_force_out_columns, 9, kbolt_force_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,7e13.5)", 73},
    {53, 161, {{"cfd_reactive_particle.out", 94, kcfd_reactive_particle_out_columns, 7, kcfd_reactive_particle_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,5e13.5)", 74},
    {54, 162, {{"load_pressure_sph.out", 96, kload_pressure_sph_out_columns, 14, kload_pressure_sph_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,12e13.5)", 75},
    {55, 163, {{"cfd_contact.out", 97, kcfd_contact_out_columns, 9, kcfd_contact_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 80, "(e13.6,i10,7e13.5)", 76},
    {56, 164, {{"load_em_cable.out", 98, kload_em_cable_out_columns, 14, kload_em_cable_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 60, "(e13.6,i10,12e13.5)", 77},
    {57, 165, {{"load_surface_smoothing.out", 99, kload_surface_smoothing_out_columns, 4, kload_surface_smoothing_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,i10,2e13.5)", 78},
    {58, 166, {{"powder_burn_shape_function.out", 102, kpowder_burn_shape_function_out_columns, 5, kpowder_burn_shape_function_out_banner, 1}, {}}, 1, AsciiOpen::setup, AsciiReopen::new_with_unit_line, 0, "(e13.6,i10,3e13.6)", 79},
};
// Computed from the array, so a new entry is counted without further change. The extern
// declarations in the header give these const objects external linkage; without that include they
// would be local to this unit.
const std::size_t kAsciiFileCount = sizeof(kAsciiFiles) / sizeof(kAsciiFiles[0]);

// Reads the global store and the hooks anew at each call, so the answer can change while the model
// is being set up. The same ids serve for whole files and for single columns: a false answer
// leaves a file unopened or marks a column as inactive.
bool ascii_condition(int id) {
  using detail::kw;
  using detail::pc;
  using detail::particle_domain_control;
  using detail::cfd_control;
  switch (id) {
    // Used by energy.out, dt.out and the columns that are active in all runs.
    case 0:
      return true;
    case 1:
      return iglobal(w::chemical_energy) == 1;
    case 2:
      return iglobal(w::fracture_energy_tracked) == 1;
    case 3:
      return iglobal(w::pdomain_count) != 0;
    // Either merge interface records or, with particle domains, control word 33 equal to 1. The
    // word is asked for only when pdomain_count is not 0. Condition 32 tests the records alone, so
    // the energy column can be active without merge.out.
    case 4:
      return iglobal(w::merge_interface_records) != 0 || (iglobal(w::pdomain_count) != 0 && particle_domain_control(33) == 1);
    // Joints and dampers share two columns of energy.out, hence the "or"; conditions 24 and 26
    // test them one by one for their own files.
    case 5:
      return iglobal(w::joint_count) != 0 || iglobal(w::connector_damper_count) >= 1;
    case 6:
      return iglobal(w::rivet_count) != 0 || iglobal(w::spot_weld_count) != 0;
    case 7:
      return iglobal(w::gas_grid) != 0;
    // The sum stands for "at least one of them", which relies on counts that are not negative: 1
    // and -1 would cancel out.
    case 8:
      return iglobal(w::contact_count) + iglobal(w::contact_tasks) + iglobal(w::rebar_contact) != 0;
    case 9:
      return iglobal(w::rigid_body_count) > 0;
    case 10:
      return iglobal(w::motion_commands) != 0;
    case 11:
      return iglobal(w::pdomain_impulse) != 0;
    case 12:
      return iglobal(w::output_node_count) != 0;
    case 13:
      return iglobal(w::output_element_count) != 0;
    case 14:
      return iglobal(w::split_group_count) != 0;
    case 15:
      return iglobal(w::contact_wear) == 1;
    case 16:
      return iglobal(w::part_count) != 0;
    // Needs pdomain_count without pdomain_present. Condition 45 needs pdomain_present, so the
    // pblast or psoil files and the particle_domain files are never chosen in the same state.
    case 17:
      return iglobal(w::pdomain_count) != 0 && iglobal(w::pdomain_present) == 0;
    case 18:
      return iglobal(w::largest_element_id) != 0;
    // Kind 4 is SPH; it has a step size column of its own and is therefore left out of the sum in
    // condition 20.
    case 19:
      return iglobal(w::pdomain_present) >= 1 && pc(4) >= 1;
    case 20:
      return iglobal(w::pdomain_present) >= 1 && pc(1) + pc(2) + pc(3) >= 1;
    // Particle domains count as contact here, unlike in condition 8, so a run with particles alone
    // has an active contact step size in dt.out but no contact.out on that account.
    case 21:
      return iglobal(w::contact_count) + iglobal(w::contact_tasks) + iglobal(w::pdomain_count) != 0;
    // Three kinds of element feed the one spring column, so it is active as soon as one of them is
    // present.
    case 22:
      return iglobal(w::spring_count) != 0 || iglobal(w::rebar_truss_count) != 0 || iglobal(w::spot_weld_count) != 0;
    case 23:
      return iglobal(w::heat_conduction) != 0;
    case 24:
      return iglobal(w::joint_count) != 0;
    case 25:
      return iglobal(w::rebar_truss_count) != 0;
    case 26:
      return iglobal(w::connector_damper_count) != 0;
    case 27:
      return iglobal(w::creep_material) == 1;
    case 28:
      return iglobal(w::phase_change_material) == 1;
    // Adds both kinds of sensor: blast sensors alone are enough to open sensor.out.
    case 29:
      return iglobal(w::structural_sensor_count) + iglobal(w::blast_sensor_count) != 0;
    case 30:
      return iglobal(w::rivet_count) != 0;
    case 31:
      return iglobal(w::spring_count) != 0;
    case 32:
      return iglobal(w::merge_interface_records) != 0;
    case 33:
      return iglobal(w::rigid_connector_count) != 0;
    // Rests on the count of a keyword and not on a word of the global store; kw answers 0 for an
    // id out of range, which gives false.
    case 34:
      return kw(79) != 0;
    case 35:
      return iglobal(w::csys_count) != 0;
    case 36:
      return iglobal(w::particle_sensor_count) != 0 && iglobal(w::pdomain_present) == 0;
    case 37:
      return iglobal(w::rebar_sensor_count) != 0;
    case 38:
      return iglobal(w::rebar_set_count) != 0;
    // The powder burn flag must be exactly 1 and a gas grid must exist; condition 79 is the
    // counterpart for a run without grid.
    case 39:
      return iglobal(w::powder_burn) == 1 && iglobal(w::gas_grid) != 0;
    case 40:
      return iglobal(w::add_mass_records) != 0;
    // Conditions 41 to 44 ask for a count of at least 1 and serve particle_domain.out. Conditions
    // 46 to 49 ask for a count other than 0 and serve the contact and sensor files. For counts of
    // 0 or more both give the same answer.
    case 41:
      return pc(1) >= 1;
    case 42:
      return pc(2) >= 1;
    case 43:
      return pc(3) >= 1;
    case 44:
      return pc(4) >= 1;
    // Shared by three files, units 129 to 131, so a change here opens or suppresses them together.
    case 45:
      return iglobal(w::pdomain_present) != 0;
    case 46:
      return pc(1) != 0;
    case 47:
      return pc(2) != 0;
    case 48:
      return pc(3) != 0;
    case 49:
      return pc(4) != 0;
    case 50:
      return iglobal(w::particle_sensor_count) != 0 && iglobal(w::pdomain_present) != 0;
    case 51:
      return iglobal(w::load_force_records) != 0;
    // True only when some pressure load is not an SPH load. With 3 records of which 3 are SPH it
    // is false; with 3 records of which 1 is SPH it is true, and condition 75 then opens the SPH
    // file as well. With no records, 0 < 0 is false.
    case 52:
      return iglobal(w::sph_pressure_loads) < iglobal(w::load_pressure_records);
    case 53:
      return iglobal(w::glue_surface_records) != 0;
    // SPH sensors alone are not enough; a particle domain has to be present too.
    case 54:
      return iglobal(w::sph_sensor_count) != 0 && iglobal(w::pdomain_present) != 0;
    case 55:
      return iglobal(w::spot_weld_entities) != 0;
    case 56:
      return iglobal(w::glue_line_records) != 0;
    case 57:
      return iglobal(w::section_count) != 0;
    case 58:
      return iglobal(w::j_integral_records) != 0;
    case 59:
      return iglobal(w::thermal_surface_load_records) != 0;
    case 60:
      return iglobal(w::thickness_sensor_count) != 0;
    case 61:
      return iglobal(w::sensor_part_count) != 0;
    case 62:
      return iglobal(w::load_force_interact_records) != 0;
    case 63:
      return kw(59) != 0;
    case 64:
      return kw(180) != 0;
    case 65:
      return kw(184) != 0;
    case 66:
      return kw(186) != 0;
    case 67:
      return kw(188) != 0;
    case 68:
      return kw(190) != 0;
    case 69:
      return iglobal(w::blast_sensor_count) != 0;
    case 70:
      return iglobal(w::freq_cut_count) != 0;
    case 71:
      return kw(195) != 0;
    case 72:
      return iglobal(w::gas_sensor_count) != 0 && iglobal(w::gas_grid) != 0;
    case 73:
      return iglobal(w::bolt_failure_count) != 0;
    case 74:
      return iglobal(w::reactive_particle_count) != 0;
    case 75:
      return iglobal(w::sph_pressure_loads) != 0;
    // Word 6 is read through a hook. Until set_ascii_catalogue_hooks or set_ascii_cfd_control_hook
    // has supplied one, the word is 0 and cfd_contact.out is not opened.
    case 76:
      return iglobal(w::gas_grid) > 0 && cfd_control(6) > 0;
    case 77:
      return iglobal(w::em_cable_records) > 0;
    case 78:
      return iglobal(w::surface_smoothing_records) > 0;
    case 79:
      return iglobal(w::powder_burn) == 1 && iglobal(w::gas_grid) == 0;
  }
  // An id without a case counts as not fulfilled, so a mistyped condition in the catalogue leaves
  // its file out or marks its column as inactive, without any message.
  return false;
}

}  // namespace korvane

# Every material card of the catalogue once (user materials aside: they need
# a library), and the two-line equation-of-state cards.
*UNIT_SYSTEM
SI
*EOS_GRUNEISEN
"steel"
1, 1.49, 2.17, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*EOS_TAIT
"water"
2, 7.15, 0, 0, 0, 0, 0, 0
0, 0, 0, 0, 0, 0, 0, 0
*MAT_ELASTIC
"elastic"
1, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_JC
"jc"
2, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_METAL
"metal"
3, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_RIGID
"rigid"
4, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FORMING
"forming"
5, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_GRANULAR
"granular"
6, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FLUID
"fluid"
7, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_ORTHOTROPIC
"orthotropic"
8, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_JH_CERAMIC
"jh ceramic"
9, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_HJC_CONCRETE
"hjc concrete"
10, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_JHC_CONCRETE
"jhc concrete"
11, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FOAM
"foam"
12, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_COMPOSITE_DAMAGE
"composite damage"
13, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CREEP
"creep"
14, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_ORTHOTROPIC_2
"orthotropic 2"
15, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MULTILAYER_ORTHOTROPIC
"multilayer orthotropic"
16, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_GRANULAR_CAP
"granular cap"
17, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MOONEY_RIVLIN
"mooney rivlin"
18, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_JC_FIELD
"jc field"
19, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_TISSUE_DISPERSED
"tissue dispersed"
20, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CERAMIC
"ceramic"
21, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_VISCO_PLASTIC
"visco plastic"
22, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FORMING_R
"forming r"
23, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CONCRETE_2017
"concrete 2017"
24, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CABLE
"cable"
25, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_COMPOSITE
"composite"
26, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_COMPOSITE_WOVEN
"composite woven"
27, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_QUARROW
"quarrow"
28, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_REBAR
"rebar"
29, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_POWDER_BURN
"powder burn"
30, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_BERGSTROM_BOYCE
"bergstrom boyce"
31, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_ZA
"za"
32, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_HOEK_BROWN
"hoek brown"
33, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_HYBRIX
"hybrix"
34, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FABRIC
"fabric"
35, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_VISCOUS_FOAM
"viscous foam"
36, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_LEE_TARVER
"lee tarver"
37, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_GLASS
"glass"
38, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_TRIP
"trip"
39, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MCC
"mcc"
40, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_HSS
"hss"
41, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CONCRETE_2018
"concrete 2018"
42, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_VENDRUP
"vendrup"
43, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MMC
"mmc"
44, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MM_CERAMIC
"mm ceramic"
45, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_HOT_FORMING_LEGACY
"hot forming legacy"
46, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MMC_OST
"mmc ost"
47, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MM_OST_CERAMIC
"mm ost ceramic"
48, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_HOT_FORMING
"hot forming"
49, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_SG
"sg"
50, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_STEINBERG_GUINAN
"steinberg guinan"
51, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_RHT
"rht"
52, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MHJC
"mhjc"
53, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CONCRETE_2021
"concrete 2021"
54, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_MM_CONCRETE
"mm concrete"
55, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_YEOH
"yeoh"
56, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_BB
"bb"
57, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_BERGSTROM_BOYCE_CLASSIC
"bergstrom boyce classic"
58, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_BRINTEL
"brintel"
59, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FUNCTION_HYPO
"function hypo"
60, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FUNCTION_HYPER
"function hyper"
61, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_BATTERY
"battery"
62, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_FABRIC_ISOTROPIC
"fabric isotropic"
63, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_EXPLOSIVE_INITIATION
"explosive initiation"
64, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CONCRETE_INTERNAL
"concrete internal"
65, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_POWDER_BURN_POROUS
"powder burn porous"
66, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_EXPLOSIVE_JWL
"explosive jwl"
67, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_EXPLOSIVE_HVRB
"explosive hvrb"
68, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
*MAT_CERAMIC_ICOCE
"ceramic icoce"
69, 2000.0, 1.0e9, 0.25, 0, 0, 0, 0
# Reals in fields 5 to 7 of line 1
*MAT_ORTHOTROPIC
101, 1500.0, 1.0e10, 0.3, 2.0e9, 0.25, 3.0e9, 0
*MAT_MULTILAYER_ORTHOTROPIC
102, 1500.0, 1.0e10, 0.3, 2.0e9, 0.25, 3.0e9, 0
*END

// A metal block through the whole program: material input, set-up and the
// material update of every step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"

namespace fs = std::filesystem;

TEST(MaterialRun, MetalBlockRunsThroughItsStepsAndIsEchoed) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/metal_block.k";
    const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = read_file_text((dir / "out" / "korvane.info").string());
    EXPECT_NE(info.find("[ MATERIAL PROPERTIES ]"), std::string::npos);
    EXPECT_NE(info.find("  Type                        metal\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  lcid                        3\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out" / "eroded_elements.info")) << "nothing eroded";
    fs::remove_all(dir);
}

// One face of the block pulled away fast: the part's geometric erosion strain
// removes the element, and the list names it with code 2. With its only
// element gone the run stops with an error.
TEST(MaterialRun, StretchedBlockIsErodedByItsGeometricStrain) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_e_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/stretched_block.k";
    const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Every element of the model has eroded"), std::string::npos) << r.out;
    const std::string list = read_file_text((dir / "out" / "eroded_elements.info").string());
    const auto row = list.rfind("\n  ");
    ASSERT_NE(row, std::string::npos) << list;
    const std::string last = list.substr(row + 1, 45);
    EXPECT_EQ(last.substr(0, 10), "         1") << "element id";
    EXPECT_EQ(last.substr(14, 8), "       1") << "part id";
    EXPECT_EQ(last.substr(39, 6), "     2") << "large geometric strain";
    EXPECT_EQ(list.find("\n  ", list.find("\n  ") + 1), std::string::npos) << "one row only";
    fs::remove_all(dir);
}

// Every material card and the two-line equation-of-state cards pass the deck
// reader without a warning: no unknown keyword, no real refused in an id field.
// (The model check goes on to set the cards up, which their placeholder
// values do not survive: the deck reader's own reports are on its error
// stream, and the decks reach the keyword route's listing of its files.)
TEST(MaterialRun, DeckReaderReadsEveryMaterialCard) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_c_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/all_cards.k";
    const RunResult r = run_korvane("-i " + deck + " -o " + dir.string() + " m=1", dir.string());
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Input files:\n " + deck + "\n"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

// A card of a type without a model gets to the same set-up check on both
// routes (it used to stop at the deck reader as an unknown keyword).
TEST(MaterialRun, BothRoutesReachTheMaterialCheckOfAGranularCard) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_g_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/health/fluid_bar.k";
    std::string text = read_file_text(deck);
    const std::size_t at = text.find("*MAT_FLUID");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 10, "*MAT_GRANULAR");
    const fs::path granular = dir / "granular_bar.k";
    {
        std::FILE* f = std::fopen(granular.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string first;
    for (const char* route : {"", " --disable-new-parser"}) {
        const RunResult r = run_korvane("-i " + granular.string() + " -o " + (dir / "out").string() + route, dir.string());
        EXPECT_EQ(r.status, 1) << route << r.out;
        EXPECT_EQ(r.out.find("Unsupported command"), std::string::npos) << route << r.out;
        const std::size_t e = r.out.find("Error in command *MAT_GRANULAR");
        ASSERT_NE(e, std::string::npos) << route << r.out;
        const std::string message = r.out.substr(e, r.out.find("Error termination", e) - e);
        if (first.empty()) first = message;
        EXPECT_EQ(message, first) << "route" << route;
    }
    fs::remove_all(dir);
}

// One block per model, squeezed on both routes: it runs, is echoed, and works
// plastically; one broken field of its card stops the run with its message.
struct ModelBlock {
    const char* name;
    const char* deck;                 // in tests/decks/materials
    std::vector<const char*> echo;    // lines of korvane.info
    double plastic_min;               // least plastic work at the end [J]
    double plastic_max;               // most plastic work at the end [J]; 0: no bound
    bool starts_unstressed;           // no elastic energy in the first row
    const char* bad_from;             // card text replaced ...
    const char* bad_to;               // ... by this
    const char* bad_where;            // location in the message; empty: not checked
    const char* bad_message;
};

const ModelBlock kModelBlocks[] = {
    // Y0 above Ymax stops at the field of Ymax; the plastic work stays below
    // the initial kinetic energy.
    {"SteinbergGuinan", "sg_block.k",
     {"  Type                        Steinberg-Guinan\n", "  Reference melt temp. Tm0    2310.0\n",
      "  Equation-of-state type      Gruneisen"},
     0.1, 4.91, false, "0.34e9, 2.5e9,", "3.4e9, 2.5e9,", "at line 24,2 in file",
     "Invalid Steinberg-Guinan strength or hardening parameter"},
    // Without its thermal card it stops with message 203.
    {"ZerilliArmstrong", "za_block.k",
     {"  Type                        Zerilli-Armstrong\n", "  B0                          8.9000E+08\n"}, 0.1, 0.0,
     false, "1, 8960, 1.24e11, 0.34, 0, 1, 0, 0", "1, 8960, 1.24e11, 0.34, 0, 0, 0, 0", "",
     "Thermal property command ID is missing"},
    // A viscosity curve that does not exist stops the run at its field.
    {"ViscoPlastic", "vp_block.k", {"  Type                        visco-plastic\n", "  lcv                         5\n"},
     0.0, 0.0, false, "30, 0, 0, 5, 1.0e-6", "30, 0, 0, 6, 1.0e-6", "at line 24,6 in file",
     "Invalid curve/function ID (6)"},
    // Young's modulus naming no function stops the run at its field.
    {"Creep", "creep_block.k", {"  Type                        creep\n", "  c0                          3.0\n"}, 0.0, 0.0, true,
     "1, 11340, 1.6e10,", "1, 11340, fcn(99),", "at line 23,3 in file", "Invalid curve/function ID (99)"},
    // A cap start xi too low for f_c stops at the field of p_0's line; the
    // plastic work stays below the initial kinetic energy (230 J).
    {"Concrete", "concrete_block.k",
     {"  Type                        concrete\n", "  e                           0.6\n",
      "  xi                          0.5\n", "  p_s                        -3.0644E+06\n",
      "  eta                         2.31066\n"},
     1.0, 230.0, false, "0, 0.6, 0, 0", "0, 0.6, 0.1, 0", "at line 24,3 in file",
     "p0 must be equal to or larger than fc/2"},
    // A hardening curve that does not exist stops the run at its field.
    {"Forming", "forming_block.k", {"  Type                        forming\n", "  a1                          0.5\n"},
     0.5, 4.875, true, "7, 0.3, 0.2, 0.5", "8, 0.3, 0.2, 0.5", "at line 24,1 in file",
     "Invalid curve/function ID (8)"},
    // R00 naming no function stops the run at its field.
    {"FormingR", "forming_r_block.k",
     {"  Type                        forming with R-values\n", "  R90                         2.0\n"}, 0.5, 4.875, true,
     "7, 0.3, 1.6, 1.2", "7, 0.3, fcn(99), 1.2", "at line 24,3 in file", "Invalid curve/function ID (99)"},
    // The 2018 concrete stops when f_c exceeds 2.1 p_0.
    {"Concrete2018", "concrete2018_block.k",
     {"  Type                        concrete 2018\n", "  gamma                       0.4\n",
      "  p_s                        -4.1270E+06\n", "  eta                         1.43182\n"},
     1.0, 230.0, false, "40.0e6, 1.0e9", "15.0e6, 1.0e9", "at line 23,3 in file",
     "p0 must be equal to or larger than fc/2"},
    // Legacy concrete: linear rate terms, no tension cut-off; f_c above 2.1 p_0
    // stops at its field.
    {"ConcreteLegacy", "concrete2017_block.k",
     {"  Type                        concrete legacy\n", "  r_p                         1.0\n"},
     1.0, 230.0, false, "40.0e6, 1.0e9", "15.0e6, 1.0e9", "at line 23,3 in file",
     "p0 must be equal to or larger than fc/2"},
    // Hot steel: without its thermal card the run stops with message 203.
    {"HotForming", "hot_forming_block.k",
     {"  Type                        hot forming\n", "  Young's modulus (curve ID)  4\n",
      "  L_ini                       0.00005\n"},
     0.5, 4.875, true, "1, 7800, fcn(4), 0.3, 0, 1, 0, 0", "1, 7800, fcn(4), 0.3, 0, 0, 0, 0", "at line 24,6 in file",
     "Thermal property command ID is missing"},
    // Young's modulus naming no curve stops the run at its field.
    {"HotFormingLegacy", "hot_forming_legacy_block.k",
     {"  Type                        hot forming (legacy)\n", "  c_e2                        0.7\n"}, 0.5, 4.875, true,
     "1, 7800, 1.5e11, 0.3, 0, 1, 0, 0", "1, 7800, fcn(99), 0.3, 0, 1, 0, 0", "at line 24,3 in file",
     "Invalid curve/function ID (99)"},
    // The HEL pressure found from hel is echoed; a card phel 6 % away from it
    // stops the run. The initial kinetic energy is 64 J.
    {"JohnsonHolmquistCeramic", "jh_ceramic_block.k",
     {"  Type                        Johnson-Holmquist ceramic\n", "  phel                        6.5715E+09\n",
      "  shel                        1.1993E+10\n", "  Smax_i                      1.0000E+20\n"},
     1.0, 64.0, false, "14.567e9, 0, 1.0", "14.567e9, 7.0e9, 1.0", "at line 24,2 in file",
     "phel is inconsistent with HEL"},
    // A pressure curve that does not exist stops the run at its field.
    {"HolmquistJohnsonCookConcrete", "hjc_block.k",
     {"  Type                        Holmquist-Johnson-Cook concrete\n", "  eps0                        1.0\n",
      "  lcid                        0\n"},
     1.0, 230.0, false, "-171.0e9, 208.0e9, 0, 0,", "-171.0e9, 208.0e9, 0, 99,", "at line 25,4 in file",
     "Invalid curve/function ID (99)"},
    // Soils and rock pushed at 1 m/s (0.45 J) and 20 m/s (260 J); a missing
    // curve stops the run at its field.
    {"Granular", "granular_block.k",
     {"  Type                        granular\n", "  lcid2                       2\n"}, 0.01, 0.45, false,
     "1, 2, 0, 0, 0, 0", "1, 5, 0, 0, 0, 0", "at line 24,2 in file", "Invalid curve/function ID (5)"},
    {"GranularCap", "granular_cap_block.k",
     {"  Type                        granular with cap\n", "  sig_cap                     1.0000E+20\n"}, 0.01, 0.45,
     false, "1, 0, 0.5, 1.0", "6, 0, 0.5, 1.0", "at line 23,1 in file", "Invalid curve/function ID (6)"},
    {"CamClay", "cam_clay_block.k", {"  Type                        modified Cam clay\n", "  K_min                       5.0000E+06\n"},
     0.01, 0.45, false, "1, 1800, 0.3,", "1, 1800, 0.6,", "at line 22,3 in file", "Invalid Poisson's ratio"},
    {"HoekBrown", "hoek_brown_block.k", {"  Type                        Hoek-Brown\n", "  GSI                         50.0\n"},
     1.0, 260.0, false, "1, 2600, 20.0e9", "1, 2600, 0", "at line 22,3 in file", "Invalid Young's modulus"},
    // Alumina pushed at 200 m/s (38 J). The MM ceramic stops when its surface
    // constants are not finite (p_x at sig_c/3); ICOCE refuses a Weibull
    // modulus between 0 and 1 at its field.
    {"MmCeramic", "mm_ceramic_block.k",
     {"  Type                        MM ceramic\n", "  c1                          0.692308\n"}, 1.0, 38.0, false,
     "2.5e9, 4.0e9, 3.0e9,", "2.5e9, 4.0e9, 0.83333333333333333e9,", "at line 23,1 in file",
     "The strength surface constants are not finite"},
    {"MmOstCeramic", "mm_ost_ceramic_block.k",
     {"  Type                        MM-Ost ceramic\n", "  p_f                         4.0000E+09\n"}, 1.0, 38.0, false,
     "2.5e9, 4.0e9, 3.0e9,", "2.5e9, 4.0e9, 0.83333333333333333e9,", "at line 23,1 in file",
     "The strength surface constants are not finite"},
    {"CeramicIcoce", "icoce_block.k", {"  Type                        ceramic ICOCE\n", "  sig_t_bar                   3.0000E+08\n"},
     0.5, 38.0, false, "0, 0, 0, 0, 0, 0\n", "0, 0, 0, 0.5, 0, 0\n", "at line 25,4 in file",
     "Weibull modulus must be greater or equal to 1.0 (parameter k)"},
    // A zero density stops the run at its field.
    {"ModifiedHolmquistJohnsonCookConcrete", "mhjc_block.k",
     {"  Type                        MHJC concrete\n", "  edot_0                      1.0\n",
      "  mu_l                        0.1\n"},
     1.0, 230.0, false, "1, 2440, 14.86e9", "1, 0, 14.86e9", "at line 22,2 in file", "Invalid density"},
    // Poisson's ratio naming no curve stops the run at its field.
    {"Hss", "hss_block.k",
     {"  Type                        HSS\n", "  Tmax_soft                       1.0000E+20\n",
      "  hosford                         8.0\n"},
     0.3, 4.875, true, "1, 7800, 2.1e11, 0.3,", "1, 7800, 2.1e11, fcn(99),", "at line 23,4 in file",
     "Invalid curve/function ID (99)"},
    // A martensite curve g(T) that does not exist stops the run at its field.
    {"Trip", "trip_block.k",
     {"  Type                        TRIP\n", "  Thermal property ID2        2\n", "  idlc                        7\n"},
     0.5, 4.875, true, "700, 0.003, 100, 1.5, 7,", "700, 0.003, 100, 1.5, 8,", "at line 26,5 in file",
     "Invalid curve/function ID (8)"},
    // A Burgers vector curve that does not exist stops the run at its field.
    {"Vendrup", "vendrup_block.k",
     {"  Type                        Vendrup\n", "  Burgers vector (curve ID)   7\n"}, 0.1, 1.69, true,
     "7.0e4, 0, 0, 1.0e12, 1.0e11, 7,", "7.0e4, 0, 0, 1.0e12, 1.0e11, 8,", "at line 26,6 in file",
     "Invalid curve/function ID (8)"},
    // Foam crushed on its plateau at 20 m/s (10 J); a crush curve that does
    // not exist stops the run at its field.
    {"Foam", "foam_block.k", {"  Type                        foam\n", "  lcid                        1\n"}, 1.0, 10.0,
     true, "1, 1.0e5, 0.1", "8, 1.0e5, 0.1", "at line 24,1 in file", "Invalid curve/function ID (8)"},
    // Internal concrete pushed at 20 m/s (230 J), its tensile strength
    // scattered per point; a tensile strength above f_c stops the run at the
    // tensile strength's field.
    {"ConcreteInternal", "concrete_internal_block.k",
     {"  Type                        concrete internal\n", "  cid_cmp                     1\n",
      "  Calculated strengths:       \n", "  f_bc (biaxial compression)  3.3805E+07\n"},
     1.0, 230.0, false, "1, 3.6e6, 40.0e6,", "1, 45.0e6, 40.0e6,", "at line 25,4 in file",
     "Invalid relationship between ft and fc"},
    // MM concrete with a compressive rate curve and a 10 % strength scatter;
    // f_t above f_c/(2 - gamma) stops the run at the field of f_t.
    {"MmConcrete", "mm_concrete_block.k",
     {"  Type                        MM concrete\n", "  cid_src                     2\n",
      "  eta1                        2.46667\n"},
     1.0, 230.0, false, "1, 3.2e6, 40.0e6,", "1, 30.0e6, 40.0e6,", "at line 25,4 in file",
     "Invalid relationship between ft and fc"},
    // Alumina pushed at 200 m/s (38 J): it flows and bulks on its strength
    // lines; a zero density stops the run at its field.
    {"Ceramic", "ceramic_block.k",
     {"  Type                        ceramic\n", "  sig_spall                   1.0000E+09\n",
      "  sigf_max                    1.0000E+20\n"},
     0.5, 38.0, false, "1, 3800, 150.0e9", "1, 0, 150.0e9", "at line 23,2 in file", "Invalid density"},
    // Reactive explosive pushed at 100 m/s; an unreacted JWL form too soft for
    // its shear modulus gives a negative Poisson's ratio.
    {"LeeTarver", "lee_tarver_block.k",
     {"  Type                        Lee-Tarver\n", "  A_u                         7.7810E+13\n",
      "  G1                          0.0\n"},
     0.5, 0.0, false, "0.2e9, 0, 1.0, 7.781e13", "0.2e9, 0, 1.0, 7.781e11", "at line 24,4 in file",
     "Invalid Poisson's ratio"},
    // Powder grains pushed at 80 m/s (2.56 J); a card that asks for a burn
    // stops without a gas grid or particle domain to take its gas; the
    // porous powder's card stops at a burn function that is not defined.
    {"PowderBurn", "powder_block.k",
     {"  Type                        powder burn\n", "  lcid                        0\n"}, 0.1, 2.56, true,
     "\n0, 0, 0, 0, 0, 0, 0, 0\n", "\n0, 0, 1.0e6, 0, 0, 0, 0, 0\n", "at line 24,3 in file",
     "A powder burn needs a gas grid"},
    {"PowderBurnPorous", "powder_porous_block.k",
     {"  Type                        powder burn porous\n", "  fid_burn                    0\n"}, 0.1, 2.56, true,
     "\n0, 0, 0, 0, 0, 0, 0, 0\n", "\n0, 0, 0, 0, 9, 0, 0, 0\n", "at line 24,5 in file",
     "Invalid curve/function ID"},
};

void write_text(const fs::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

class MaterialModelRun : public testing::TestWithParam<ModelBlock> {};

TEST_P(MaterialModelRun, BlockRunsOnBothRoutesAndABrokenCardStops) {
    const ModelBlock& c = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_" + std::string(c.name) + "_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck;
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        for (const char* line : c.echo) EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_FALSE(rows.empty());
        if (c.starts_unstressed) {
            EXPECT_EQ(rows.front().at(1), 0.0) << "no stress at rest";
        }
        EXPECT_GT(rows.back().at(2), c.plastic_min) << "plastic work of the squeezed block [J]" << route;
        if (c.plastic_max > 0.0) {
            EXPECT_LT(rows.back().at(2), c.plastic_max) << "plastic work above the initial kinetic energy [J]";
        }
    }
    std::string text = read_file_text(deck);
    const std::size_t at = text.find(c.bad_from);
    ASSERT_NE(at, std::string::npos) << c.bad_from;
    text.replace(at, std::string(c.bad_from).size(), c.bad_to);
    const fs::path bad = dir / "bad.k";
    write_text(bad, text);
    const RunResult r = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1);
    if (c.bad_where[0] != '\0') {
        EXPECT_NE(r.out.find(c.bad_where), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find(c.bad_message), std::string::npos) << r.out;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Models, MaterialModelRun, testing::ValuesIn(kModelBlocks),
                         [](const testing::TestParamInfo<ModelBlock>& i) { return std::string(i.param.name); });

// Zerilli-Armstrong's Young's modulus as a curve over temperature: an unknown
// curve stops the run on both routes, a known one is echoed with its id.
TEST(MaterialRun, ZerilliArmstrongModulusCurve) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_zac_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/za_block.k";
    const fs::path bad = dir / "bad.k";
    std::string text = read_file_text(deck);
    text.replace(text.find("1.24e11"), 7, "crv(99)");
    const std::string curve = "*CURVE\n99\n0, 1.3e11\n1000, 1.0e11\n*END\n";
    for (const bool with_curve : {false, true}) {
        const std::string body = with_curve ? text.substr(0, text.rfind("*END")) + curve : text;
        write_text(bad, body);
        for (const char* route : {"", " --disable-new-parser"}) {
            const RunResult c = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string() + route, dir.string());
            if (with_curve) {
                EXPECT_EQ(c.status, 0) << route << c.out;
                const std::string info = read_file_text((dir / "out" / "korvane.info").string());
                EXPECT_NE(info.find("  Young's modulus (curve ID)  99\n"), std::string::npos) << info;
            } else {
                EXPECT_EQ(c.status, 1) << route;
                EXPECT_NE(c.out.find("at line 23,3 in file"), std::string::npos) << route << c.out;
                EXPECT_NE(c.out.find("Invalid curve/function ID (99)"), std::string::npos) << route << c.out;
            }
        }
    }
    fs::remove_all(dir);
}

// A water bar pushed at one end on both routes: it runs to its end time, and
// the work done on it is found as its internal and kinetic energy.
TEST(MaterialRun, FluidBarRunsAndKeepsItsEnergyBalance) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_fl_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/health/fluid_bar.k";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        EXPECT_NE(info.find("  Type                        fluid\n"), std::string::npos) << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_FALSE(rows.empty());
        const auto& last = rows.back();
        const double internal = last.at(1), kinetic = last.at(7), work = last.at(11);
        EXPECT_GT(internal, 0.0) << "compression energy of the water";
        EXPECT_GT(work, 1e-6) << "work of the pushed end [J]";
        EXPECT_NEAR(internal + kinetic, work, 0.05 * work)
            << "internal " << internal << " + kinetic " << kinetic << " against the work " << work;
    }
    fs::remove_all(dir);
}


// The concrete card writes the meridians of its failure surface beside the
// run: three header lines and 211 points; uniaxial compression (p = f_c/3)
// lies on the compressive meridian at f_c.
TEST(MaterialRun, ConcreteWritesTheMeridiansOfItsFailureSurface) {
    struct Case {
        const char* deck;
        const char* file;
        std::size_t lines;
        std::vector<std::string> header;
        std::vector<std::pair<std::size_t, std::string>> rows;  // 0-based line, text
        std::size_t width;
    };
    const Case cases[] = {
        {"concrete_block.k", "mat_concrete_1.out", 214, {"#.p", "#!s1", "#!s2"},
         {{3, " -0.306444E+01  0.000000E+00  0.000000E+00"},    // apex
          {13, "  0.133333E+02 -0.378896E+02  0.400000E+02"},   // uniaxial compression, MPa
          {213, "  0.400000E+02 -0.144174E+00  0.144174E+00"}},  // end of the cap at p_0
         42},
        // Type 69 in Pa: at the apex all surfaces sit on sig_ymin; from
        // p_top on the ultimate surface is flat.
        {"concrete_internal_block.k", "mat_concrete_internal_3.out", 108,
         {"#.pressure", "#!sig_y0 - compressive meridian", "#!sig_u - compressive meridian",
          "#!sig_r - compressive meridian", "#!sig_y0 - tensile meridian", "#!sig_u - tensile meridian",
          "#!sig_r - tensile meridian"},
         {{7, " -0.395604E+07  0.100000E+06  0.100000E+06  0.100000E+06 -0.100000E+06 -0.100000E+06 -0.100000E+06"},
          {107, "  0.400000E+08  0.143136E+08  0.477119E+08  0.110169E+08 -0.102240E+08 -0.340799E+08 -0.110169E+08"}},
         98},
    };
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_cf_" + std::to_string(getpid()));
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck;
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string(), dir.string());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(fs::exists(dir / c.file)) << "written outside the output folder";
        const std::string text = read_file_text((dir / "out" / c.file).string());
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), c.lines) << c.file << "\n" << text;
        for (std::size_t i = 0; i < c.header.size(); ++i) EXPECT_EQ(lines[i], c.header[i]) << c.file;
        for (const auto& [at, row] : c.rows) EXPECT_EQ(lines[at], row) << c.file << " line " << at + 1;
        for (std::size_t i = c.header.size(); i < lines.size(); ++i)
            EXPECT_EQ(lines[i].size(), c.width) << c.file << " line " << i + 1;
    }
    // On the linear part the ultimate compressive meridian of type 69 is
    // k (p - p_s): the eleventh point.
    const std::string text = read_file_text((dir / "out" / "mat_concrete_internal_3.out").string());
    std::size_t at = 0;
    for (int n = 0; n < 17; ++n) at = text.find('\n', at) + 1;
    const double p = std::stod(text.substr(at, 14)), q = std::stod(text.substr(at + 28, 14));
    const double fc = 40e6, fbt = 3.6e6, ps = fc * fbt / (fbt - fc), k = 3.0 * (fc - fbt) / (fc + 2.0 * fbt);
    EXPECT_NEAR(p, ps + 10.0 * (40e6 - ps) / 100.0, 1e-6 * fc);
    EXPECT_NEAR(q, k * (p - ps), 1e-6 * q);
    fs::remove_all(dir);
}

// A compacted bulk modulus K1 below the crush modulus pc/uc of the
// Holmquist-Johnson-Cook concrete is noted in the attention log at input
// and stops the run at the model's start-up.
TEST(MaterialRun, HjcConcreteWithASoftCompactedModulusStops) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_hk_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/hjc_block.k");
    const std::size_t at = text.find("0.04, 1.0, 85.0e9");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 17, "0.04, 1.0, 12.0e9");
    write_text(dir / "soft.k", text);
    const RunResult r = run_korvane("-i " + (dir / "soft.k").string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Error in command *MAT_HJC_CONCRETE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("K0 must not be larger than K1"), std::string::npos) << r.out;
    const std::string attn = read_file_text((dir / "out" / "korvane.attn").string());
    EXPECT_NE(attn.find("note = 'Suspicious material parameters in *MAT_HJC_CONCRETE.'"), std::string::npos) << attn;
    EXPECT_NE(attn.find("initial_bulk_modulus = 16000000000.0"), std::string::npos) << attn;
    fs::remove_all(dir);
}

// One card per group given in SI and converted to mm/kg/ms by the deck: the
// model's values and what the card derives from them come out in the
// model's units, and the rate defaults are one per second in that unit
// system.
TEST(MaterialRun, CardsConvertedToAnotherUnitSystemDeriveTheirValuesThere) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_units_" + std::to_string(getpid()));
    struct Case {
        const char* deck;
        std::vector<const char*> echo;
    };
    const Case cases[] = {
        {"concrete_block.k",
         {"  f_c                         0.04\n", "  edot_0                      0.001\n",
          "  p_s                        -0.00306444\n", "  eta                         2.31066\n"}},
        {"jh_ceramic_block.k",
         {"  eps0                        0.001\n", "  phel                        6.57147\n",
          "  shel                        11.9933\n"}},
        {"mm_ceramic_block.k",
         {"  eps0                        0.001\n", "  c2                          1.92308\n",
          "  c3                          0.346154\n"}},
        {"powder_block.k", {"  Young's modulus             2.0\n", "  A                           0.02\n"}},
        // Steinberg-Guinan: Ymax and dG/dT are stresses, dG/dP is a ratio.
        {"sg_block.k",
         {"  Ymax                        2.5\n", "  dG/dP                       1.74\n",
          "  dG/dT                      -0.0226\n"}},
        // Zerilli-Armstrong: k_h in GPa mm^1/2, the grain size in mm, the rate in 1/ms.
        {"za_block.k",
         {"  k_h                         0.158114\n", "  l                           10.0\n",
          "  e0                          0.001\n"}},
        {"hss_block.k", {"  B                           0.6\n", "  c                           0.002\n"}},
        // Internal concrete: its viscosity and the scatter of f_bt.
        {"concrete_internal_block.k",
         {"  f_bt                        0.0036\n", "  mu                          0.0002\n",
          "  p_s  (hydrostatic tension) -0.00395604\n", "  p_0                         0.04\n"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck);
        const std::size_t at = text.find("*UNIT_SYSTEM\nSI\n");
        ASSERT_NE(at, std::string::npos) << c.deck;
        text.replace(at, 16, "*UNIT_SYSTEM\nMMKGMS\n~convert_from_si\n");
        text.replace(text.rfind("*END"), 4, "~end_convert\n*END");
        write_text(dir / "converted.k", text);
        const RunResult r =
            run_korvane("-i " + (dir / "converted.k").string() + " -o " + (dir / "out").string(), dir.string());
        ASSERT_EQ(r.status, 0) << c.deck << r.out;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        for (const char* line : c.echo) EXPECT_NE(info.find(line), std::string::npos) << c.deck << ": " << line << info;
    }
    fs::remove_all(dir);
}

// Orthotropic solids need material axes, which no command of this build
// gives: the start-up stops the run with its message on both routes. The
// HVRB, explosive initiation and programmed-burn JWL types burn on the GPU
// engine only: a CPU run stops at their cards.
TEST(MaterialRun, BlocksThisBuildCannotRunStop) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_o_" + std::to_string(getpid()));
    struct Case {
        const char* deck;
        const char* message;
    };
    // Orthotropic blocks: the numbered message at the material card.
    for (const Case& c : {Case{"orthotropic_block.k", "Error in command *MAT_ORTHOTROPIC at line 21 in file "},
                          Case{"orthotropic_block.k", " Material directions must be specified (1)\n"},
                          Case{"ml_orthotropic_block.k", "Error in command *MAT_MULTILAYER_ORTHOTROPIC at line 21 in file "},
                          Case{"ml_orthotropic_block.k", " Material directions must be specified (1)\n"},
                          Case{"hvrb_block.k", "Please activate GPU acceleration"},
                          Case{"initiation_block.k", "Please activate GPU acceleration"},
                          Case{"jwl_block.k", "Please activate GPU acceleration"}})
        for (const char* route : {"", " --disable-new-parser"}) {
            fs::remove_all(dir);
            fs::create_directories(dir / "out");
            const std::string path = std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck;
            const RunResult r = run_korvane("-i " + path + " -o " + (dir / "out").string() + route, dir.string());
            EXPECT_EQ(r.status, 1) << c.deck << route;
            EXPECT_NE(r.out.find(c.message), std::string::npos) << c.deck << route << r.out;
        }
    fs::remove_all(dir);
}

// Material axes given per node by *INITIAL_MATERIAL_DIRECTION on an
// orthotropic part: with all eight corners given the block runs on both
// routes and the echo names the node values; with a corner left out the
// element gets no axes and the start-up stops at the part that lacks them.
TEST(MaterialRun, InitialMaterialDirectionPerNodeGivesTheAxes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_dir_" + std::to_string(getpid()));
    const std::string path = std::string(KORVANE_TEST_DECKS) + "/materials/orthotropic_direction_block.k";
    std::string partial = read_file_text(path);
    partial.erase(partial.find("8, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"), 32);
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + path + " -o " + (dir / "out").string() + route, dir.string());
        EXPECT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        EXPECT_NE(info.find("  Direction type              node values\n"), std::string::npos) << route << info;
        EXPECT_NE(info.find("  Number of nodes             8\n"), std::string::npos) << route << info;
        write_text(dir / "partial.k", partial);
        const RunResult missing = run_korvane("-i " + (dir / "partial.k").string() + " -o " + (dir / "out").string() + route,
                                              dir.string());
        EXPECT_EQ(missing.status, 1) << route << missing.out;
        EXPECT_NE((missing.out + missing.err).find("Material directions must be specified"), std::string::npos)
            << route << missing.out;
    }
    fs::remove_all(dir);
}

// The free steel block of the energy verification (16 x 4 x 4 hexahedra,
// translating, spinning about z and stretching along x) made of each model:
// on both routes kinetic plus internal energy stays within 1 % of its start
// while a good share of it passes through the material; the card is echoed,
// and one broken field of it stops the run with its message.
struct FreeBlock {
    const char* name;
    const char* card;  // replaces the elastic card of the deck
    const char* end_time;
    const char* motion;  // the two lines of the initial velocity; empty: the deck's
    const char* curves;
    std::vector<const char*> echo;
    const char* bad_from;
    const char* bad_to;
    const char* bad_message;
    double peak_min = 0.0;  // least peak internal energy [J]; 0: 5 % of the start
};

constexpr const char* kMooneyRivlinFunction =
    "*FUNCTION\n7, 0, 0, 0, 0, 0\n1.0e6 * (I1bar - 3) + 2.0e5 * (I2bar - 3) + 0.5e8 * (Jvol - 1) * (Jvol - 1)\n";

const FreeBlock kFreeBlocks[] = {
    {"Cable", "*MAT_CABLE\n\"c\"\n1, 1500, 1.0e9, 0.3, 0, 0, 0, 0\n1.0e10, 5.0e10, 2.0e10, 0, 0, 0, 0, 0\n", "2e-4", "",
     "", {"  Type                        cable\n", "  Ef2                         5.0000E+10\n"}, "1.0e9, 0.3,",
     "1.0e9, 0.6,", "Invalid Poisson's ratio"},
    {"FabricIsotropic", "*MAT_FABRIC_ISOTROPIC\n\"f\"\n1, 1200, 2.0e9, 0.3, 0, 0, 0, 0\n0.3, 0.01, 0.01, 0, 0, 0, 0, 0\n",
     "4e-4", "", "", {"  Type                        fabric isotropic\n", "  eps_lc                      0.01\n"},
     "2.0e9, 0.3,", "2.0e9, 0.6,", "Invalid Poisson's ratio"},
    {"Fabric",
     "*MAT_FABRIC\n\"w\"\n1, 1500, 1.0e9, 0.3, 0, 0, 0, 0\n1.0e10, 0.02, 0.1, 0.2, 0, 5.0e6, 0, 0\n"
     "0, 90, 0, 0, 0.3, 0.3, 0, 0\n0, 0.1, 0, 0, 0, 0\n",
     "3e-4", "", "", {"  Type                        fabric\n", "  ang_2                       90.0\n"},
     "0, 90, 0, 0, 0.3, 0.3,", "0, 90, 0, 0, 0.6, 0.5,", "Sum of fiber fill fractions must not be larger than 1"},
    {"Glass", "*MAT_GLASS\n\"g\"\n1, 2500, 7.0e10, 0.22, 0, 0, 0, 0\n0.5, 1.0e-5, 5.0e7, 7.0e5, 1.0e-3, 2.0\n", "2e-4",
     "", "", {"  Type                        glass\n", "  sig_c                       5.0000E+07\n"}, "7.0e10, 0.22,",
     "7.0e10, 0.6,", "Invalid Poisson's ratio"},
    {"Hybrix", "*MAT_HYBRIX\n\"h\"\n1, 1000, 1.0e9, 0.3, 0, 0, 0, 0\n5.0e8, 0.1, 2.0, 0.5, 0.02, 0.06, 0.4, 0.2\n", "5e-4",
     "", "", {"  Type                        Hybrix\n", "  p_buckling                  0.5\n"}, "1.0e9, 0.3,", "1.0e9, 0.6,",
     "Invalid Poisson's ratio"},
    {"ViscousFoam", "*MAT_VISCOUS_FOAM\n\"v\"\n1, 100, 1.0e7, 0.0, 0, 0, 0, 0\n0.8, 7, 0, 0, 0, 2.0\n", "1e-3", "",
     "*CURVE\n7\n-1, -1.0e7\n0, 0\n0.02, 2.0e5\n1.0, 2.0e5\n",
     {"  Type                        viscous foam\n", "  lc_e                        7\n"}, "1.0e7, 0.0,", "5.0e6, 0.0,",
     "Young's modulus is too small"},
    {"Battery", "*MAT_BATTERY\n\"b\"\n1, 2000, 1.0e9, 0.25, 0, 0, 0, 0\n7, 1000, 0.005, 1.0e8, 2.0e7, 3.0, 1.0e-4\n",
     "4e-4", "", "*CURVE\n7\n0, 1.0e7\n1, 1.1e8\n", {"  Type                        battery\n", "  lcid                        7\n"},
     "7, 1000,", "8, 1000,", "Invalid curve/function ID (8)"},
    // Rubbers spinning at 2000 rad/s while they stretch: the stress is kept in
    // the element's unrotated frame (a stress formed from F F^T there turns
    // twice and the run blows up).
    {"MooneyRivlinSpinning", "*MAT_MOONEY_RIVLIN\n\"r\"\n1, 1100, 1.0e8\n1.0e6, 2.0e5\n", "1e-3",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n", "",
     {"  Type                        Mooney-Rivlin\n"}, "1, 1100, 1.0e8",
     "1, 1100, 1.0e5", "Inconsistent elastic properties"},
    // Rubbers stretched from the centre at 2500 1/s: the kinetic energy of
    // the stretch is that of a uniform uniaxial stretch of the block to 3
    // (W(3) V = 1866 J for C10 = 1 MPa, C01 = 0.2 MPa); they reach it and
    // come back within 1 % over the half period at a step scale of 0.25.
    {"MooneyRivlinStretchedToThree", "*MAT_MOONEY_RIVLIN\n\"r\"\n1, 1100, 1.0e8\n1.0e6, 2.0e5\n", "3.2e-3, 0.25",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.08, 0.02, 0.02, 2500, 0.0, 0.0\n", "",
     {"  Type                        Mooney-Rivlin\n"}, "1, 1100, 1.0e8",
     "1, 1100, 1.0e5", "Inconsistent elastic properties", 1800.0},
    {"YeohStretchedToThree", "*MAT_YEOH\n\"y\"\n1, 1100, 1.0e8\n1.0e6, -1.0e4, 1.0e3\n", "3.2e-3, 0.25",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.08, 0.02, 0.02, 2500, 0.0, 0.0\n", "",
     {"  Type                        Yeoh\n"}, "1, 1100, 1.0e8", "1, 1100, 1.0e5",
     "Inconsistent elastic properties", 1800.0},
    {"BergstromBoyceSpinning",
     "*MAT_BB\n\"b\"\n1, 1100, 1.0e8\n1.0e6, 4.0, 0, 0, 0, 0, 0, 0\n5.0e5, 0, 0, 0, 0.05, 1.0e5, 0, 0\n", "1e-3",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n", "",
     {"  Type                        Bergstrom-Boyce\n", "  sig_y                       1.0000E+05\n"},
     "0.05, 1.0e5,", "0.05, fcn(99),", "Invalid curve/function ID (99)"},
    {"BergstromBoyceStretchedToThree",
     "*MAT_BB\n\"b\"\n1, 1100, 1.0e8\n1.0e6, 4.0, 0, 0, 0, 0, 0, 0\n5.0e5, 0, 0, 0, 0.05, 1.0e5, 0, 0\n",
     "3.2e-3, 0.25", "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.08, 0.02, 0.02, 2500, 0.0, 0.0\n", "",
     {"  Type                        Bergstrom-Boyce\n"}, "1, 1100, 1.0e8", "1, 0, 1.0e8", "Invalid density", 1800.0},
    {"BergstromBoyceLegacySpinning",
     "*MAT_BERGSTROM_BOYCE\n\"l\"\n1, 1100, 1.0e8\n1.0e6, 4.0, 0, 0, 0, 1.0, 0.05, 1.0\n"
     "1.0e5, 0, 0, 1.0, 0, 0, 0, 0\n0, 0, 0, 5.0e5\n",
     "1e-3", "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n", "",
     {"  Type                        Bergstrom-Boyce (legacy)\n", "  mu_B                        5.0000E+05\n"},
     "1, 1100, 1.0e8", "1, 0, 1.0e8", "Invalid density"},
    // Tissue with two exponential fibre families at +-0.5 rad in global axes
    // (no directions given), time-step moduli from its tangent; two
    // families at one angle stop the run at start-up.
    {"TissueSpinning",
     "*MAT_TISSUE_DISPERSED\n\"t\"\n1, 1000, 1.0e6, 0, 0, 0, 0, 0\n0.2, 0.5, 1.0e8, 0, 0, 0, 0, 0\n"
     "2, 1.0e5, 2.0, 0, 2, 0.5, 2, 0\n2\n",
     "1e-3", "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n", "",
     {"  Type                        tissue dispersed\n", "  Number of fibers            2\n"}, "2, 0.5, 2, 0",
     "2, 0, 2, 0", "Angle of separation is equal to zero for two family model"},
    // Fibre composite: 40 % fibres at 30 degrees in the largest face, matrix
    // elastic (yield out of reach); a card without its hardening curve stops.
    {"FibreCompositeSpinning",
     "*MAT_ORTHOTROPIC_2\n\"o\"\n1, 1500, 1.0e9, 0.3, 5.0e9, 0, 0, 0\n0, 0, -1, 1, 1, 0, 30, 0\n"
     "7, 0.4, 0, 0, 0, 0\n",
     "1e-3", "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n", "*CURVE\n7\n0, 2.0e9\n1, 3.0e9\n",
     {"  Type                        orthotropic for fiber composites\n", "  lcid                        7\n"},
     "7, 0.4,", "8, 0.4,", "Invalid curve/function ID (8)"},
    // Function-defined plasticity: a linear hardening flow stress function of
    // epsp; the block spins and stretches past yield (plastic work stays in
    // the internal energy). A flow stress reference naming no function stops.
    {"FunctionPlasticitySpinning",
     "*MAT_BRINTEL\n\"b\"\n1, 7800, 2.1e11, 0.3, 0, 0, 0, 0\nfcn(9), 0, 0, 0, 0, 0, 0, 0\n", "2e-4",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 1000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n",
     "*FUNCTION\n9, 0, 0, 0, 0, 0\n2.0e8 + 5.0e8 * epsp\n",
     {"  Type                        Brintel\n", "  Flow stress function 1      9\n"}, "fcn(9)", "fcn(99)",
     "Invalid curve/function ID (99)"},
    // Mooney-Rivlin written as an energy function of I1bar, I2bar and Jvol:
    // spinning at 2000 rad/s while it stretches, and stretched to 3 and back;
    // a function id that names no function stops the run.
    {"FunctionHyperSpinning", "*MAT_FUNCTION_HYPER\n\"h\"\n1, 1100, 0, 0, 0, 0, 0, 0\n7\n", "1e-3",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n", kMooneyRivlinFunction,
     {"  Type                        function hyper\n", "  Energy function             7\n"}, "0\n7\n", "0\n8\n",
     "Invalid curve/function ID (8)"},
    {"FunctionHyperStretchedToThree", "*MAT_FUNCTION_HYPER\n\"h\"\n1, 1100, 0, 0, 0, 0, 0, 0\n7\n", "3.2e-3, 0.25",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.08, 0.02, 0.02, 2500, 0.0, 0.0\n", kMooneyRivlinFunction,
     {"  Type                        function hyper\n"}, "1, 1100,", "1, 0,", "Invalid density", 1800.0},
    // The same solid with W written in the numbered energy variables: I1
    // (232) holds I2bar and J3 (234) the volume ratio, as they do for every
    // energy function.
    {"FunctionHyperInNumberedVariables", "*MAT_FUNCTION_HYPER\n\"h\"\n1, 1100, 0, 0, 0, 0, 0, 0\n7\n", "1e-3",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n",
     "*FUNCTION\n7, 0, 0, 0, 0, 0\n1.2e6 * (I1 - 3) + 0.5e8 * (J3 - 1) * (J3 - 1)\n",
     {"  Type                        function hyper\n"}, "0\n7\n", "0\n8\n", "Invalid curve/function ID (8)"},
    {"YeohSpinning", "*MAT_YEOH\n\"y\"\n1, 1100, 1.0e8\n1.0e6, -1.0e4, 1.0e3\n", "1e-3",
     "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 2000\n0.08, 0.02, 0.02, 1000, 0.0, 0.0\n", "",
     {"  Type                        Yeoh\n"}, "1, 1100, 1.0e8", "1, 1100, 1.0e5",
     "Inconsistent elastic properties"},
};

std::string free_block_deck(const FreeBlock& c, const char* card) {
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/verification/energy_balance.k");
    auto swap = [&text](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return at != std::string::npos;
    };
    const bool ok = swap("*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n", card) &&
                    swap("*TIME\n2e-4\n", std::string("*TIME\n") + c.end_time + "\n") &&
                    (c.motion[0] == '\0' ||
                     swap("P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.08, 0.02, 0.02, 100, 0.0, 0.0\n", c.motion)) &&
                    swap("*END", std::string(c.curves) + "*END");
    return ok ? text : std::string();
}

class FreeBlockRun : public testing::TestWithParam<FreeBlock> {};

TEST_P(FreeBlockRun, KeepsItsEnergyOnBothRoutesAndABrokenCardStops) {
    const FreeBlock& c = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / ("korvane_freeblock_" + std::string(c.name) + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string deck = free_block_deck(c, c.card);
    ASSERT_FALSE(deck.empty()) << "the verification deck changed";
    write_text(dir / "block.k", deck);
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + (dir / "block.k").string() + " -o " + (dir / "out").string() + route,
                                        dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        for (const char* line : c.echo) EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
        // Internal energy (elastic + dissipated, columns 1 and 2) and the
        // kinetic energy (column 7) of each row, every step.
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_GT(rows.size(), 30u);
        const double e0 = rows[0].at(1) + rows[0].at(2) + rows[0].at(7);
        double worst = 0.0, peak = 0.0;
        for (std::size_t n = 0; n < rows.size(); ++n) {
            const double internal = rows[n].at(1) + rows[n].at(2);
            worst = std::max(worst, std::abs(internal + rows[n].at(7) - e0));
            peak = std::max(peak, internal);
        }
        EXPECT_GT(peak, c.peak_min > 0.0 ? c.peak_min : 0.05 * e0)
            << c.name << route << ": too little exchange for an energy check";
        EXPECT_LT(worst, 0.01 * e0) << c.name << route << ": energy off its start " << e0 << " J by " << worst;
    }
    std::string card = c.card;
    const std::size_t at = card.find(c.bad_from);
    ASSERT_NE(at, std::string::npos) << c.bad_from;
    card.replace(at, std::string(c.bad_from).size(), c.bad_to);
    write_text(dir / "bad.k", free_block_deck(c, card.c_str()));
    const RunResult r = run_korvane("-i " + (dir / "bad.k").string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.bad_message), std::string::npos) << r.out;
    fs::remove_all(dir);
}

// *FUNCTION_DISCRETIZE tabulates a function of epsp (uniform) and T
// (geometric) on both routes into function_discretize_<id>.txt in the
// working directory; bad commands stop at their line.
TEST(FunctionDiscretizeRun, WritesItsTableOnBothRoutesAndBadCommandsStop) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_fdisc_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto deck = [](const std::string& command) {
        std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/verification/energy_balance.k");
        text.replace(text.find("*TIME\n2e-4\n"), 11, "*TIME\n2e-5\n");
        text.replace(text.find("*END"), 4,
                     "*FUNCTION\n9, 0, 0, 0, 0, 0\n100 * epsp + 2 * T\n*FUNCTION_DISCRETIZE\n" + command + "*END");
        return text;
    };
    const std::string good = "3, 9\nepsp, 0.0, 1.0, 3, 0\nT, 300, 400, 3, 1\nx, 0, 0, 0, 0\n, 0, 0, 0, 0\n";
    write_text(dir / "table.k", deck(good));
    const std::string expected =
        "# epsp      \n# T         \n# value\n"
        "       1       1  0.000E+00  0.300E+03  0.600E+03\n"
        "       2       1  0.500E+00  0.300E+03  0.650E+03\n"
        "       3       1  0.100E+01  0.300E+03  0.700E+03\n"
        "       1       2  0.000E+00  0.333E+03  0.667E+03\n"
        "       2       2  0.500E+00  0.333E+03  0.717E+03\n"
        "       3       2  0.100E+01  0.333E+03  0.767E+03\n"
        "       1       3  0.000E+00  0.400E+03  0.800E+03\n"
        "       2       3  0.500E+00  0.400E+03  0.850E+03\n"
        "       3       3  0.100E+01  0.400E+03  0.900E+03\n";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + (dir / "table.k").string() + " -o " + (dir / "out").string() + route,
                                        dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir / "function_discretize_3.txt")) << "written outside the output folder";
        EXPECT_EQ(read_file_text((dir / "out" / "function_discretize_3.txt").string()), expected) << route;
    }
    struct Bad {
        const char* from;
        const char* to;
        const char* message;
    };
    const Bad bad[] = {
        {"3, 9\n", "3, 99\n", "Invalid curve/function ID (99)"},
        {"400, 3, 1", "400, -3, 1", "Invalid number of grid points"},
        {"T, 300, 400", "T, 400, 400", "must be larger than its lower bound"},
    };
    for (const Bad& b : bad) {
        std::string command = good;
        command.replace(command.find(b.from), std::string(b.from).size(), b.to);
        write_text(dir / "bad.k", deck(command));
        const RunResult r =
            run_korvane("-i " + (dir / "bad.k").string() + " -o " + (dir / "out").string(), dir.string());
        EXPECT_EQ(r.status, 1) << b.message;
        EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out;
    }
    fs::remove_all(dir);
}

// The energy-function solid never fails a point: a damage card named in its
// card would be read and do nothing, so it stops at its field on both
// routes.
TEST(MaterialRun, FunctionHyperRefusesADamageCard) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_hyperdmg_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const FreeBlock c{"h", "", "1e-4", "", "", {}, "", "", ""};
    const std::string curves = std::string(kMooneyRivlinFunction) + "*PROP_DAMAGE_STRAIN\n5, 1\n0.0, 0.1\n";
    FreeBlock with_card = c;
    with_card.curves = curves.c_str();
    write_text(dir / "hyper.k",
               free_block_deck(with_card, "*MAT_FUNCTION_HYPER\n\"h\"\n1, 1100, 0, 0, 5, 0, 0, 0\n7\n"));
    for (const char* route : {"", " --disable-new-parser"}) {
        const RunResult r = run_korvane("-i " + (dir / "hyper.k").string() + " -o " + (dir / "out").string() + route,
                                        dir.string());
        EXPECT_EQ(r.status, 1) << route << r.out;
        EXPECT_NE(r.out.find("*MAT_FUNCTION_HYPER takes no damage card"), std::string::npos) << route << r.out;
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Models, FreeBlockRun, testing::ValuesIn(kFreeBlocks),
                         [](const testing::TestParamInfo<FreeBlock>& i) { return std::string(i.param.name); });

// Cards of the composite, concrete legacy, rebar, field Johnson-Cook and
// composite damage types through the program: derived values, defaults, the
// echo in card order and function references shown by their ids; a rebar
// whose tauf names no function stops at that field.
TEST(MaterialRun, RemainingCardsAreDerivedAndEchoed) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_cards_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string cards =
        "*UNIT_SYSTEM\nSI\n"
        "*FUNCTION\n7, 0, 0, 0, 0, 0\n300.0\n"
        "*CURVE\n9\n0, 0\n1, 500\n"
        "*MAT_CONCRETE_2017\n34, 2400, 12e9, 0, 0, 0, 0\n20e9, 0, 20, 0, 0, 2, 4, 40\n"
        "*MAT_COMPOSITE\n36, 1600, 50e9, 10e9, 8e9, 0, 0\n0.05, 0.05, 0.3, 0, 0, 0, 0, 0\n"
        "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 1.5\n"
        "*MAT_REBAR\n38, 7800, 200e9, 0.3, 0, 0, 0\n9, 1, 0.001, 0, fcn(7), 2\n"
        "*MAT_JC_FIELD\n29, 7800, 200e9, 0.3, 0, 0, 0\nfcn(7), 275e6, 0.36\n"
        "*MAT_COMPOSITE_DAMAGE\n23, 1500, 40e9, 9e9, 9e9, 0.02, 0.3\n0.3\n";
    const auto write = [&](const std::string& name, const std::string& text) {
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return (dir / name).string();
    };
    const RunResult r = run_korvane("-i " + write("cards.k", cards) + " -o " + (dir / "out").string(), dir.string());
    // Cards without a mesh: echoed at set-up, then the empty model stops.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("The model has nothing a step moves"), std::string::npos) << r.out;
    const std::string info = read_file_text((dir / "out" / "korvane.info").string());
    const auto line = [](std::string label, const std::string& value) {
        label.resize(30, ' ');
        return label + value + "\n";
    };
    // Concrete legacy: p0 20, fc 40, ft 4 give xi 1, eta 48/44 and ps -5; r_p 1.
    EXPECT_NE(info.find(line("  Type", "concrete legacy") + line("  Density", "2400.0") + line("  G", "1.2000E+10") +
                        line("  K_0", "2.0000E+10")),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(line("  n", "2") + line("  f_t", "4.0") + line("  f_c", "40.0") + line("  r_s", "0.0") +
                        line("  r_p", "1.0")),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(line("  xi", "1.0")), std::string::npos) << info;
    EXPECT_NE(info.find("  p_s                        -5.0\n" + line("  eta", "1.09091")), std::string::npos) << info;
    EXPECT_NE(info.find(line("  Type", "composite") + line("  Density", "1600.0") + line("  Ea", "5.0000E+10") +
                        line("  Eb", "1.0000E+10") + line("  Ec", "8.0000E+09") + line("  nuba", "0.05")),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(line("  phic", "0.0") + line("  erode", "1.5")), std::string::npos) << "erode as a real";
    EXPECT_NE(info.find(line("  lcid", "9") + line("  C", "1.0") + line("  eps0", "0.001") + line("  Wc", "0.0") +
                        line("  tauf (curve ID)", "7") + line("  bend", "2")),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(line("  Poisson's ratio", "0.3") + line("  A (function)", "7") + line("  B", "2.7500E+08") +
                        line("  n", "0.36")),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(line("  Type", "composite damage") + line("  Density", "1500.0") + line("  e11", "4.0000E+10")),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(line("  cra4", "0.0") + line("  erode", "0.0") + line("  x0(1)", "0.0")), std::string::npos);

    std::string bad = cards;
    bad.replace(bad.find("fcn(7), 2"), 6, "fcn(8)");
    const RunResult b = run_korvane("-i " + write("bad.k", bad) + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(b.status, 1) << b.out;
    EXPECT_NE(b.out.find("at line 21,5 in file"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find(" Invalid curve/function ID (8)"), std::string::npos) << b.out;
    fs::remove_all(dir);
}

// A ceramic whose compressive strength lies above its strength cap stops at
// the start-up of its points.
TEST(MaterialRun, CeramicStrengthAboveItsCapStops) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_cap_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/icoce_block.k");
    const std::size_t at = deck.find("2.5e9, 0.3e9, 6.0e9");
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, 19, "2.5e9, 0.3e9, 2.0e9");
    const fs::path path = dir / "capped.k";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(deck.data(), 1, deck.size(), f);
        std::fclose(f);
    }
    const RunResult r = run_korvane("-i " + path.string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1) << r.out;
    // At the cap's own field (line 2 field 6 of the card).
    const long line = std::count(deck.begin(), deck.begin() + static_cast<long>(at), '\n') + 1;
    EXPECT_NE(r.out.find("Error in command *MAT_CERAMIC_ICOCE at line " + std::to_string(line) + ",6 in file"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" Increase strength cap (parameter sigma_cap)"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

// Bad values of the fabric, MM concrete, Steinberg-Guinan and HSS cards stop the
// run with their message at the field to change (file line, field).
TEST(MaterialRun, BrokenCardsStopAtTheirField) {
    struct Case {
        const char* deck;  // in tests/decks/materials; empty: the fabric free block
        const char* from;
        const char* to;
        int field;  // on the file line of `from`
        const char* message;
    };
    const Case cases[] = {
        {"", "1.0e10, 0.02, 0.1, 0.2,", "1.0e10, 0.2, 0.1, 0.3,", 3,
         "Strain at onset of fiber damage (eps_f0) must not be smaller than the locking strain (eps_l)"},
        {"", "1.0e10, 0.02, 0.1, 0.2,", "1.0e10, 0.02, 0.3, 0.2,", 4,
         "Failure strain (eps_f) must not be smaller than the onset of fiber damage (eps_f0)"},
        {"", "0, 90, 0, 0, 0.3, 0.3,", "0, 90, 0, 0, 0, 0,", 5, "Sum of fiber fill fractions must be larger than 0"},
        {"mm_concrete_block.k", "16.7e9, 25.0e9, 1,", "16.7e9, 25.0e9, 0,", 3,
         "Undefined ID of curve with pressure vs. inelastic volumetric strain"},
        {"mm_concrete_block.k", "40.0e6, 0.5, 0.5, 0.6", "40.0e6, 0.01, 0.5, 0.6", 6,
         "Invalid combination of xi, p0 and f_c (xi*p0 must be greater than f_c/3)"},
        {"sg_block.k", "7850, 77.0e9,", "7850, 0,", 3, "Steinberg-Guinan reference shear modulus G0 must be positive"},
        {"sg_block.k", "77.0e9, 166.0e9,", "77.0e9, 0,", 4, "Steinberg-Guinan reference bulk modulus K0 must be positive"},
        {"sg_block.k", "166.0e9, 0, 1, 1, 0", "166.0e9, 0, 0, 1, 0", 6, "Steinberg-Guinan requires valid thermal properties"},
        {"sg_block.k", "166.0e9, 0, 1, 1, 0", "166.0e9, 0, 1, 0, 0", 7, "Steinberg-Guinan requires a Gruneisen EOS ID"},
        // T0 above the melt temperature: reported at Tm0.
        {"sg_block.k", "300, 2310, 1.5", "2400, 2310, 1.5", 2, "Steinberg-Guinan requires 0 < T0 < Tm0"},
        {"hss_block.k", "1.0e-5, 0, 8, 0", "1.0e-5, 0, -1, 0", 7,
         "Hosford exponent (hosford) must be larger than -1 and at most 100 (0 selects von Mises)"},
        {"hss_block.k", "1.0e-5, 0, 8, 0", "1.0e-5, 0, 101, 0", 7,
         "Hosford exponent (hosford) must be larger than -1 and at most 100 (0 selects von Mises)"},
    };
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_broken_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const FreeBlock& fabric = kFreeBlocks[2];
    ASSERT_EQ(std::string(fabric.name), "Fabric");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string deck = c.deck[0] == '\0'
                               ? free_block_deck(fabric, fabric.card)
                               : read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck);
        const std::size_t at = deck.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        deck.replace(at, std::string(c.from).size(), c.to);
        const auto line = 1 + std::count(deck.begin(), deck.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        write_text(dir / "bad.k", deck);
        const RunResult r = run_korvane("-i " + (dir / "bad.k").string() + " -o " + (dir / "out").string(), dir.string());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(std::string(" ") + c.message + "\n"), std::string::npos) << r.out;
    }
    fs::remove_all(dir);
}

// A card whose fields carry no quantities (here the glass) cannot be
// converted from another unit system: the run stops at the card instead of
// keeping its values in the deck's units.
TEST(MaterialRun, CardWithoutQuantitiesInAConversionBlockStops) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_noconv_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string card = "*MAT_GLASS\n\"g\"\n1, 2500, 7.0e10, 0.22, 0, 0, 0, 0\n0.5, 1.0e-5, 5.0e7, 7.0e5, 1.0e-3, 2.0\n";
    for (const char* route : {"", " --disable-new-parser"}) {
        write_text(dir / "glass.k", "*UNIT_SYSTEM\nMMKGMS\n~convert_from_si\n" + card + "~end_convert\n*END\n");
        const RunResult r =
            run_korvane("-i " + (dir / "glass.k").string() + " -o " + (dir / "out").string() + route, dir.string());
        EXPECT_EQ(r.status, 1) << route << r.out;
        EXPECT_NE(r.out.find("Error in command *MAT_GLASS at line 6,2 in file"), std::string::npos) << route << r.out;
        EXPECT_NE(r.out.find(" Unit system conversion requires data type information"), std::string::npos) << r.out;
        // The same card in the model's own units is read.
        write_text(dir / "glass.k", "*UNIT_SYSTEM\nMMKGMS\n" + card + "*END\n");
        const RunResult ok =
            run_korvane("-i " + (dir / "glass.k").string() + " -o " + (dir / "out").string() + route, dir.string());
        EXPECT_EQ(ok.out.find("Unit system conversion"), std::string::npos) << route << ok.out;
    }
    fs::remove_all(dir);
}

// A deck written in SI inside a conversion block of an mm/kg/ms model runs
// the same on both routes as the SI deck: end time in ms, energies in J.
TEST(MaterialRun, ConversionBlockConvertsEveryCommandOnBothRoutes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_convall_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "si");
    const std::string si = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/sg_block.k");
    std::string mm = si;
    mm.replace(mm.find("*UNIT_SYSTEM\nSI\n"), 16, "*UNIT_SYSTEM\nMMKGMS\n~convert_from_si\n");
    mm.replace(mm.rfind("*END"), 4, "~end_convert\n*END");
    write_text(dir / "mm.k", mm);
    const RunResult a = run_korvane("-i " + std::string(KORVANE_TEST_DECKS) + "/materials/sg_block.k -o " +
                                        (dir / "si").string(),
                                    dir.string());
    ASSERT_EQ(a.status, 0) << a.out;
    const auto ref = text_series_rows(read_file_text((dir / "si" / "energy.out").string()));
    ASSERT_GT(ref.size(), 3u);
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir / "mm");
        fs::create_directories(dir / "mm");
        const RunResult r =
            run_korvane("-i " + (dir / "mm.k").string() + " -o " + (dir / "mm").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out;
        const std::string info = read_file_text((dir / "mm" / "korvane.info").string());
        EXPECT_NE(info.find("  Termination time            0.02\n"), std::string::npos) << route << info;
        const auto rows = text_series_rows(read_file_text((dir / "mm" / "energy.out").string()));
        ASSERT_EQ(rows.size(), ref.size()) << route;
        const auto& x = rows.back();
        const auto& y = ref.back();
        EXPECT_NEAR(x[0], 1000.0 * y[0], 1e-6 * 1000.0 * y[0]) << route << ": time in ms";
        for (std::size_t c = 1; c < y.size(); ++c)
            EXPECT_NEAR(x[c], y[c], 1e-4 * std::fabs(y.back()) + 1e-12) << route << ": energy column " << c;
    }
    fs::remove_all(dir);
}

// A fabric whose acting fibre families follow families without fill runs as
// the same fabric with them in front, on both routes and on the CPU and GPU
// paths (before, the families after an empty one were dropped).
TEST(FabricRun, FamiliesAfterEmptyOnesAct) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_fabric_gap_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/fabric_block.k");
    write_text(dir / "front.k", deck);
    const std::string given = "0, 90, 0, 0, 0.3, 0.3, 0, 0\n";
    const std::size_t at = deck.find(given);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, given.size(), "45, 0, 30, 90, 0, 0.3, 0, 0.3\n");
    write_text(dir / "gaps.k", deck);
    for (const char* options : {"", " --disable-new-parser", " --gpu 0"}) {
        std::string energy[2];
        int k = 0;
        for (const char* name : {"front", "gaps"}) {
            const fs::path out = dir / (std::string(name) + "_out");
            fs::remove_all(out);
            fs::create_directories(out);
            const RunResult r = run_korvane(
                "-i " + (dir / (std::string(name) + ".k")).string() + " -o " + out.string() + options, dir.string());
            ASSERT_EQ(r.status, 0) << options << r.out << r.err;
            energy[k++] = read_file_text((out / "energy.out").string());
        }
        EXPECT_FALSE(energy[0].empty());
        EXPECT_EQ(energy[1], energy[0]) << options;
    }
    fs::remove_all(dir);
}

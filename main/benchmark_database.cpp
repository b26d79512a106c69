/*
 * Builds the numbered benchmark decks as text and writes a chosen one to a fresh file in the
 * working directory. The constructor passes each DeckSpec through frame(), which wraps the common
 * keywords around it, and setTest() appends the result to tests_, so the push order in
 * deck_specs() fixes the ids. getTest() checks the id, lets deckText() put GPU lines in front,
 * then tries random file names until one can be created exclusively. An unknown id gives false,
 * while a failed write throws.
 */
#include "main/benchmark_database.h"
#include "solver/report/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace korvane {

namespace {

// The parameters must include a line that defines term, because frame() refers to %term in every
// deck. The body leaves out the time and output blocks and *END, which frame() supplies. The
// pointers refer to string literals, so copies of a spec stay valid.
struct DeckSpec {
  const char* title;
  std::vector<const char*> parameters;
  std::vector<const char*> body;
};

// Shared by the first three decks, which differ in po. Their parameters have to define dx, dy, dz
// and po, since these lines refer to them.
std::vector<const char*> solid_body() {
  return {"*CHANGE_P-ORDER", "P, 1, [%po]",
          "*COMPONENT_BOX",  "1, 1, [%dx], [%dy], [%dz]",
          "0, 0, 0, 1, 1, 0.5",
          "*MAT_JC",         "1, 8960, 117e9, 0.355",
          "65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1",
          "*PART",           "1, 1"};
}

// The position in this vector is the id less one. A deck added at the end takes the next id, while
// one inserted earlier renumbers those after it and the file names of printAllTests().
std::vector<DeckSpec> deck_specs() {
  std::vector<DeckSpec> d;
  d.push_back({"Linear elements",
               {"term = 0.2", "dx   = 20", "dy   = 20", "dz   = 10", "po   = 1"},
               solid_body()});
  d.push_back({"Quadratic elements",
               {"term = 0.2", "dx   = 20", "dy   = 20", "dz   = 10", "po   = 2"},
               solid_body()});
  d.push_back({"Cubic elements",
               {"term = 0.2", "dx   = 20", "dy   = 20", "dz   = 10", "po   = 3"},
               solid_body()});
  d.push_back({"Particle blast with element structure",
               {"term = 2.0e-3", "np   = 500000", "dx   = 10", "dy   = 10", "dz   = 2", "po   = 3"},
               {"*COMPONENT_BOX", "1, 1, [%dx], [%dy], [%dz]", "0, 0, 0.5, 1, 1, 0.52",
                "*CHANGE_P-ORDER", "P, 1, [%po]",
                "*MAT_METAL", "1, 7800.0, 207.0e9, 0.3", "123",
                "*PART", "1, 1",
                "*CURVE", "123", "0.0,  800.0e6", "0.1, 1000.0e6", "0.2, 1100.0e6",
                "0.3, 1150.0e6", "0.4, 1175.0e6", "1.0, 1200.0e6",
                "*PARTICLE_DOMAIN", "P, 1, [%np]", "0.0, 0.0, 0.0, 1.0, 1.0, 1.0",
                "0, 0, 1, 0, 0, 0", "0, 1",
                "*PARTICLE_SOIL", "1", "dry, 1",
                "*PARTICLE_HE", "2", "c4, 2",
                "*PARTICLE_DETONATION", "100", "0.5, 0.5, 0.15",
                "*GEOMETRY_BOX", "1", "0.0, 0.0, 0.0, 1.0, 1.0, 0.3",
                "*GEOMETRY_PIPE", "2", "0.5, 0.5, 0.1, 0.5, 0.5, 0.2, 0.1"}});
  d.push_back({"Particle blast without element structure",
               {"term = 3.2e-5", "N    = 2.5e5", "L    = 0.3", "R1   = 0.012715", "R2   = 0.015308"},
               {"*PARTICLE_DOMAIN", "0, 0, [%N]",
                "[-%L/2], [-%R2-%L/3], [-%R2-%L/3], [%L], [%R2+%L/3], [%R2+%L/3]",
                "0, 0, 0, 0, 0, 0",
                "*PARTICLE_SPH", "1", "1, 1",
                "*PARTICLE_HE", "2", "c4, 2",
                "*PARTICLE_DETONATION", "100", "0, 0, 0",
                "*GEOMETRY_PIPE", "1", "0, 0, 0, [%L], 0, 0, [%R1], [%R2]",
                "*GEOMETRY_PIPE", "2", "0, 0, 0, [%L], 0, 0, 0, [%R1]",
                "*MAT_METAL", "1, 8600.0, 1.23e11, 0.3 ", "1",
                "*FUNCTION", "1", "65.0e6 + 200.0e6*(exp(-0.2*epsp) - exp(-5.0*epsp))"}});
  d.push_back({"Smoothed-particle hydrodynamics",
               {"term = 7.8e-4", "np   = 200000", "rad  = 0.0025"},
               {"*COMPONENT_SPHERE", "1, 1, 4", "[-%rad], 0, 0, [%rad]",
                "*CHANGE_P-ORDER", "P, 1, 3",
                "*SMOOTH_MESH", "P, 1, 45.0",
                "*MAT_RIGID", "1, 7800.0",
                "*MAT_FLUID", "2, 1000.0, 2.25e9",
                "*PART", "1, 1",
                "*PARTICLE_DOMAIN", "P, 1, [%np], 0.0, 1.0e12",
                "-0.2, -0.2, -0.2,  0.5, 0.2, 0.2", "0, 0, 0, 0, 0, 0",
                "*PARTICLE_SPH", "1", "2, 1",
                "*GEOMETRY_PIPE", "1", "0, 0, 0,  0.2, 0, 0,  0.025",
                "*INITIAL_VELOCITY", "P, 1, 884"}});
  d.push_back({"Contact test 1",
               {"term = 1.0e-5"},
               {"*COMPONENT_SPHERE", "1, 1, 6", "0.0, 0.0, 0.015, 0.005",
                "*COMPONENT_BOX", "2, 2, 20, 20, 10", "-0.02, -0.02, 0.0, 0.02, 0.02, 0.01",
                "*CHANGE_P-ORDER", "ALL, 0, 3",
                "*MAT_RIGID", "1, 7800.0",
                "*MAT_METAL", "2, 2700.0, 70.0e9, 0.3, 2", "2",
                "*FUNCTION", "2", "220.0e6 + 150.0e6*epsp^0.2",
                "*PROP_DAMAGE_CL", "2, 2", "3.0e8",
                "*PART", "1, 1, 0, 0, 45.0", "2, 2, 0, 0, 0, 5.0e-9",
                "*CONTACT", "1", "ALL, 0, ALL, 0",
                "*INITIAL_VELOCITY", "P, 1, 0.0, 0.0, -1000.0"}});
  // dmg_max is derived from two parameters listed above it: 1 - 15.3e6/50e6 = 0.694. A and a are
  // used as separate parameters, so keep the case of the names when editing.
  d.push_back({"Contact test 2",
               {"A       = 1850.0e6", "B       = 5100.0e6", "n       = 0.7464", "C       = 0.025",
                "Wc      = 50.0e6", "Wc0     = 15.3e6", "a       = 1.0e9", "b       = 4.0",
                "GI      = 1.0e4", "dmg_max = 1.0 - %Wc0/%Wc", "seed    = 123", "v0      = 500.0",
                "pf      = 1.0e15", "term    = 1.0e-5"},
               {"*COMPONENT_CYLINDER", "1, 1, 20, 6", "0.01, 0.0, 0.0, 0.02, 0.0, 0.0, 0.0025",
                "*COMPONENT_BOX", "2, 2, 1, 5, 5",
                "0.0201, -0.015, -0.015,  0.0221, 0.015, 0.015",
                "*GEOMETRY_BOX", "1", "0.015, -0.005, -0.005, 0.02, 0.005, 0.005",
                "*CHANGE_P-ORDER", "P, 1, 3, 1",
                "*MAT_METAL", "1, 7800.0, 2.08e11, 0.3, 1", "1, 0, 0, [%C], 1.0",
                "*FUNCTION", "1", "%A + %B*epsp^%n",
                "*PROP_DAMAGE_CL", "1, 2", "[%Wc], [%GI]",
                "*INITIAL_DAMAGE_RANDOM", "P, 1, [%a], [%b], [%dmg_max]",
                "*MAT_RIGID", "2, 7850.0 ",
                "*PART", "1, 1", "2, 2",
                "*CONTACT", "1", "ALL, 0, ALL, 0, 0.1, [%pf]", "0, 0, 0, 0, 0, 0, 40",
                "*INITIAL_VELOCITY", "P, 1, [%v0], 0.0, 0.0",
                "*BC_MOTION", "P, 2, XYZ, XYZ"}});
  return d;
}

// The parameter block comes first because the time and output lines below refer to it. With term =
// 0.2 the three output values are 0.002, 0.0002 and 0.4.
std::string frame(const DeckSpec& spec) {
  std::string s = "*PARAMETER\n";
  for (const char* p : spec.parameters) s += std::string(p) + "\n";
  s += "*UNIT_SYSTEM\nSI\n*TIME\n[%term]\n*OUTPUT\n[%term/100], [%term/1000], [%term*2]\n";
  for (const char* b : spec.body) s += std::string(b) + "\n";
  s += "*END\n";
  return s;
}

// Holds 62 characters before the terminator; the modulus in generateName() has to change with it.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Creates a new file exclusively (never follows a link or replaces a file).
bool write_new_file(const std::string& name, const std::string& text, int& err) {
  // O_EXCL makes an existing name fail with EEXIST, the one error that getTest() answers with
  // another name.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may take fewer bytes than asked, so the loop goes on from the count already written.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close() and unlink(), either of which may overwrite errno.
      err = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A write error can surface as late as close(), so its result counts too, and the file is
  // removed rather than left incomplete.
  if (::close(fd) != 0) {
    err = errno;
    ::unlink(name.c_str());
    return false;
  }
  return true;
}

}  // namespace

BenchmarkDatabase::BenchmarkDatabase() { setDatabase(); }

void BenchmarkDatabase::setDatabase() {
  for (const auto& spec : deck_specs()) setTest(spec.title, frame(spec));
}

// Appends without looking for an equal title, so the new deck's id is the size of tests_ after the
// call.
void BenchmarkDatabase::setTest(const std::string& title, const std::string& deck) {
  tests_.emplace_back(title, deck);
}

std::string BenchmarkDatabase::deckText(int32_t id, int32_t device) const {
  std::string text;
  if (device >= 0) {
    // Device 0 gets just the *GPU block; device 2, for example, also gets "*GPU_DEVICE" followed
    // by "2".
    text += "*GPU\n1, 1, 1, 1\n";
    if (device != 0) text += "*GPU_DEVICE\n" + std::to_string(device) + "\n";
  }
  // at() throws std::out_of_range for an id outside the database; getTest() has ruled that out
  // before it calls.
  return text + tests_.at(static_cast<std::size_t>(id - 1)).second;
}

// The buffer needs length + 1 bytes for the terminator. Seeding is left to the caller.
void BenchmarkDatabase::generateName(char* buffer, int length) {
  for (int i = 0; i < length; ++i) buffer[i] = kAlphabet[std::rand() % 62];
  buffer[length] = '\0';
}

bool BenchmarkDatabase::getTest(int32_t id, int32_t device, std::string& name) const {
  // The id is compared with 1 first, since a negative id - 1 would turn into a huge unsigned
  // index.
  if (id < 1 || static_cast<std::size_t>(id - 1) >= tests_.size()) return false;
  const std::string text = deckText(id, device);
  // The seed changes once a second, so two runs started in the same second draw the same names;
  // the later one meets EEXIST and moves on to the next name.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // A name already taken draws the next one from the same sequence.
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // 20 drawn characters and the terminator.
    char buf[21];
    generateName(buf, 20);
    name = buf;
    if (write_new_file(name, text, err)) return true;
    // Another name would not cure other errors, such as a missing write permission, so the loop
    // ends and the throw below reports the last name tried.
    if (err != EEXIST) break;
  }
  throw std::runtime_error("Could not write benchmark deck file " + name);
}

// Appends to the caller's vector without clearing it; the return value counts the database, not
// the vector.
int32_t BenchmarkDatabase::getTestList(std::vector<std::string>& titles) const {
  for (const auto& t : tests_) titles.push_back(t.first);
  return static_cast<int32_t>(tests_.size());
}

void BenchmarkDatabase::printAllTests() const {
  for (std::size_t k = 0; k < tests_.size(); ++k) {
    korvane::ResultFileStream out("test" + std::to_string(k + 1) + ".k");
    // Written as stored, hence without GPU lines, as deckText() gives for a negative device.
    out << tests_[k].second;
  }
}

}  // namespace korvane

// Password blocks and the upgrade of plain-text passwords to salted derived keys.
#include "convert/passwords.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/users.h"
#include "support/console.h"
#include "files/file_io.h"
#include "crypto/hash.h"
#include "platform/platform.h"
#include "support/progress.h"
#include "support/strings.h"

namespace tarpon {
namespace {

void WriteTextBlock(uint8_t scheme, std::string_view password, uint8_t* block) {
  const std::string text(password.substr(0, password_block::Text.Size));
  const std::string stored = scheme == password_block::kSchemeUpperText ? UpperText(text) : text;
  std::memset(block, 0, password_block::kSize);
  Put8(block, password_block::Scheme, scheme);
  std::memcpy(block + password_block::Text.Offset, stored.data(), stored.size());
}

void StoreDerivedKey(uint8_t* block, int32_t iterations, const uint8_t* salt, const uint8_t* key) {
  Put8(block, password_block::Scheme, password_block::kSchemeDerivedKey);
  PutI32(block, password_block::Iterations, iterations);
  std::memcpy(block + password_block::Salt.Offset, salt, kPasswordSaltLength);
  std::memcpy(block + password_block::Key.Offset, key, kPasswordKeyLength);
}

void DigestOfText(std::string_view text, uint8_t* digest) {
  Sha512Digest(digest, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(text.size()));
}

bool WriteDerivedKeyBlock(std::string_view password, uint8_t* block, int32_t iterations,
                          SaltSource& salts) {
  uint8_t digest[kSha512DigestLength];
  DigestOfText(password, digest);
  uint8_t salt[kPasswordSaltLength];
  if (!salts.Draw(salt, sizeof(salt))) return false;
  uint8_t key[kPasswordKeyLength];
  const std::string_view digestText(reinterpret_cast<const char*>(digest), sizeof(digest));
  if (DeriveKeyPbkdf2Text(&Sha512Descriptor(), digestText, salt, sizeof(salt), iterations, key, sizeof(key)) !=
      kPbkdf2Ok) {
    return false;
  }
  StoreDerivedKey(block, iterations, salt, key);
  return true;
}

// The upgrade of a whole file runs in blocks of records. The main thread reads a block, draws
// the salts of its records in record order and hands the block to the pool; each worker thread
// takes the next batch of a few lane groups off the oldest block that has work left, whenever
// it is free, so no worker owns a share of the file; the main thread writes the blocks back in
// order, helping with the derivations while it waits. Several blocks per worker are under way
// at a time (the reorder window): a worker that the system preempts holds up the block it works
// on, but not the others, which the rest go on deriving while the main thread waits for that
// one; near the end the batches shrink to one lane group. Memory stays bounded whatever the
// file size (kMostBlocksUnderWay blocks), and the salts (hence the bytes written) do not depend
// on the number of workers or on the lanes of the engine.
constexpr size_t kBlocksPerWorker = 4;
constexpr size_t kMostBlocksUnderWay = 48;
constexpr unsigned kMostJobs = 1024;
constexpr const char* kSaltFailText = "UNABLE TO OBTAIN RANDOM PASSWORD SALT";

// One record of a block that gets a derived key.
struct Derivation {
  uint32_t Record = 0;                    // index in the block
  uint8_t Digest[kSha512DigestLength];    // the PBKDF2 password
  uint8_t Salt[kPasswordSaltLength];
};

struct RecordBlock {
  std::vector<uint8_t> Records;
  int32_t Count = 0;
  std::vector<Derivation> Derivations;
  std::vector<Pbkdf2Input> Inputs;
  std::vector<uint8_t> Keys;  // kPasswordKeyLength bytes per derivation
  // Derivations handed out and derived, guarded by the pool's mutex.
  size_t Taken = 0, Finished = 0;
};

// Derives the keys of submitted blocks on workers - 1 threads and on the thread that waits;
// no more threads start than the file has lane groups of records, since a thread derives at
// least one group at a time. The destructor drops the work not yet taken and joins every thread.
class DerivationPool {
 public:
  DerivationPool(unsigned workers, Sha512Engine engine, uint64_t records)
      : engine_(engine),
        batch_(PasswordBatch(engine)),
        group_(Sha512EngineLanes(engine)),
        tail_(batch_ * std::max<uint64_t>(std::min<uint64_t>(workers, records), 1)) {
    workers = static_cast<unsigned>(std::min<uint64_t>(workers, (records + group_ - 1) / group_));
    for (unsigned i = 1; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the waiting thread derives what they would have
      }
    }
  }
  ~DerivationPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
      queued_ = 0;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  DerivationPool(const DerivationPool&) = delete;
  DerivationPool& operator=(const DerivationPool&) = delete;

  void Submit(RecordBlock& block) {
    block.Taken = block.Finished = 0;
    if (block.Inputs.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&block);
      queued_ += block.Inputs.size();
    }
    work_.notify_all();
  }

  // Returns once every key of the block is derived.
  void Wait(RecordBlock& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (block.Finished < block.Inputs.size()) {
      if (!RunOne(lock)) done_.wait(lock);
    }
  }

 private:
  // Takes the next batch and derives it with the mutex released; false when none is queued.
  // While there is work for every thread, a batch is two lane groups (the engine interleaves
  // them); once what is queued is less than that, one group, so that the last derivations
  // spread over all the threads and a thread the system preempts holds up as few as it can.
  bool RunOne(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    RecordBlock& block = *queue_.front();
    const size_t size = queued_ > tail_ ? batch_ : group_;
    const size_t first = block.Taken;
    const size_t count = std::min(size, block.Inputs.size() - first);
    block.Taken += count;
    queued_ -= count;
    if (block.Taken == block.Inputs.size()) queue_.pop_front();
    lock.unlock();
    DerivePbkdf2Sha512Batch(engine_, block.Inputs.data() + first, count, kPasswordIterations,
                            block.Keys.data() + first * kPasswordKeyLength, kPasswordKeyLength);
    lock.lock();
    block.Finished += count;
    if (block.Finished == block.Inputs.size()) done_.notify_all();
    return true;
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      RunOne(lock);
    }
  }

  const Sha512Engine engine_;
  const size_t batch_, group_;
  const size_t tail_;  // below this many queued derivations, batches of one group
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<RecordBlock*> queue_;
  size_t queued_ = 0;  // derivations of the queued blocks not yet handed out
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};


// Collects the derivations of a block: the digest of each legacy password upper-cased and a
// salt, drawn in record order. False when no salt can be drawn.
bool PrepareBlock(RecordBlock& block, SaltSource& salts) {
  block.Derivations.clear();
  block.Inputs.clear();
  for (int32_t i = 0; i < block.Count; ++i) {
    const uint8_t* record = block.Records.data() + static_cast<size_t>(i) * kUserRecordSize;
    if (Get8(record, user_112::LegacyPassword) == 0) continue;
    Derivation& d = block.Derivations.emplace_back();
    d.Record = static_cast<uint32_t>(i);
    DigestOfText(UpperText(GetString(record, user_112::LegacyPassword)), d.Digest);
    if (!salts.Draw(d.Salt, sizeof(d.Salt))) return false;
  }
  for (const Derivation& d : block.Derivations) {
    block.Inputs.push_back({d.Digest, sizeof(d.Digest), d.Salt, sizeof(d.Salt)});
  }
  block.Keys.resize(block.Derivations.size() * kPasswordKeyLength);
  return true;
}

// Stores the derived keys in their records and clears the legacy passwords.
void CompleteBlock(RecordBlock& block) {
  for (size_t k = 0; k < block.Derivations.size(); ++k) {
    const Derivation& d = block.Derivations[k];
    uint8_t* record = block.Records.data() + static_cast<size_t>(d.Record) * kUserRecordSize;
    StoreDerivedKey(record + user_112::PasswordBlock.Offset, kPasswordIterations, d.Salt,
                    block.Keys.data() + k * kPasswordKeyLength);
    std::memset(record + user_112::LegacyPassword.Offset, 0, user_112::LegacyPassword.Size);
  }
}

// Streams every whole record of in through the upgrade into out. On failure, failure holds
// the message (and writeFailure the status of a failed write), and every worker has ended
// before this returns.
bool UpgradeAllRecords(const RunContext& run, uint32_t blockRecords, FileHandle& in, FileHandle& out,
                       uint64_t total, std::string& failure, IoStatus& writeFailure) {
  const unsigned workers = PasswordWorkers(run.System(), run.PasswordJobs());
  const uint64_t totalBlocks = (total + blockRecords - 1) / blockRecords;
  const size_t underWayAtMost =
      static_cast<size_t>(std::clamp<uint64_t>(std::min<uint64_t>(kBlocksPerWorker * workers, totalBlocks), 1,
                                               kMostBlocksUnderWay));
  std::vector<RecordBlock> blocks(underWayAtMost);
  for (RecordBlock& b : blocks) b.Records.resize(static_cast<size_t>(blockRecords) * kUserRecordSize);
  DerivationPool pool(workers, CurrentSha512Engine(), total);
  ProgressLine progress(run.Out(), "Upgrading passwords", "users", total);
  const int32_t perBlock = static_cast<int32_t>(blockRecords);
  std::deque<RecordBlock*> underWay;
  size_t next = 0;
  uint64_t written = 0;
  bool ended = false;
  for (;;) {
    // Each block written is a safe point: a stop ends the pass with no message of its own.
    if (run.System().StopSignal() != 0) return false;
    while (!ended && underWay.size() < blocks.size()) {
      RecordBlock& block = blocks[next++ % blocks.size()];
      if (!ReadRetry(in, block.Records.data(), perBlock, block.Count).ok()) {
        failure = "UNABLE TO READ USERS.DAT";
        return false;
      }
      ended = block.Count < perBlock;  // at most a partial record is left
      if (block.Count == 0) break;
      if (!PrepareBlock(block, run.Salts())) {
        failure = kSaltFailText;
        return false;
      }
      pool.Submit(block);
      underWay.push_back(&block);
    }
    if (underWay.empty()) return true;
    RecordBlock& block = *underWay.front();
    underWay.pop_front();
    pool.Wait(block);
    CompleteBlock(block);
    int32_t done = 0;
    writeFailure = WriteRetry(out, block.Records.data(), block.Count, done);
    if (!writeFailure.ok() || done != block.Count) {
      failure = "UNABLE TO WRITE USERS.NEW";
      return false;
    }
    written += static_cast<uint64_t>(block.Count);
    progress.Update(written);
  }
}

}  // namespace

bool SetPasswordBlock(uint8_t scheme, std::string_view password, uint8_t* block, int32_t iterations,
                      SaltSource& salts) {
  password = password.substr(0, kShortStringMax);
  // The scheme is a byte: any value but the three known ones is refused.
  if (scheme == password_block::kSchemeDerivedKey) return WriteDerivedKeyBlock(password, block, iterations, salts);
  if (scheme != password_block::kSchemeUpperText && scheme != password_block::kSchemeText) return false;
  WriteTextBlock(scheme, password, block);
  return true;
}

bool UpgradeUserPassword(const uint8_t* oldRecord, uint8_t* newRecord, SaltSource& salts) {
  std::memcpy(newRecord, oldRecord, kUserRecordSize);
  if (Get8(oldRecord, user_112::LegacyPassword) == 0) return true;
  const std::string password = UpperText(GetString(oldRecord, user_112::LegacyPassword));
  if (!SetPasswordBlock(password_block::kSchemeDerivedKey, password,
                        newRecord + user_112::PasswordBlock.Offset, kPasswordIterations, salts)) {
    return false;
  }
  std::memset(newRecord + user_112::LegacyPassword.Offset, 0, user_112::LegacyPassword.Size);
  return true;
}

bool UpdateUserPasswords(const RunContext& run, uint32_t blockRecords) {
  Console& console = run.Out();
  blockRecords = std::max<uint32_t>(blockRecords, 1);
  console.Print("Updating User records to 1.12 : ");
  FileHandle in(run.Fs(), run.Paths().DataFile("users.dat"));
  if (const IoStatus opened = OpenRetry(in, kUserRecordSize, SharedReadWrite); !opened.ok()) {
    const bool missing = opened.code() == kIoFileNotFound;
    console.PrintLine(missing ? "No database found" : "UNABLE TO OPEN USERS.DAT");
    return missing;
  }
  FileHandle out(run.Fs(), run.Paths().DataFile("users.new"));
  if (const IoStatus created = CreateRetry(out, kUserRecordSize, SharedReadWrite); !created.ok()) {
    (void)CloseFile(in);
    PrintFailure(console, "UNABLE TO CREATE USERS.NEW", created);
    return false;
  }
  int64_t size = -1;
  (void)FileSizeBytes(in, size);
  const uint64_t total = size > 0 ? static_cast<uint64_t>(size) / kUserRecordSize : 0;
  std::string failure;
  IoStatus writeFailure;
  bool ok = UpgradeAllRecords(run, blockRecords, in, out, total, failure, writeFailure);
  (void)CloseFile(in);
  if (IoStatus closed = CloseFile(out); !closed.ok() && ok) {
    ok = false;
    failure = "UNABLE TO WRITE USERS.NEW";
    writeFailure = closed;
  }
  if (!ok) {
    (void)EraseFile(run.Fs(), out.Name);
    if (!failure.empty()) PrintFailure(console, failure, writeFailure);
    return false;
  }
  console.PrintLine("Success");
  return true;
}

unsigned PasswordWorkers(Platform& platform, unsigned requested) {
  const unsigned jobs = requested != 0 ? requested : platform.ProcessorCount();
  return std::clamp(jobs, 1u, kMostJobs);
}

size_t PasswordBatch(Sha512Engine engine) { return 2 * Sha512EngineLanes(engine); }

}  // namespace tarpon

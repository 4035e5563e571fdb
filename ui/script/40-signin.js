// Sign-in, sign-up and sign-out, and the sign-out the service causes ("AUTH_EXPIRED").

const SIGNIN_POLL_INTERVAL = 500;

let signinPollTimer = null;
let signingOut = false;

async function startSignIn() {
  const flow = await settle(() => invoke("start_auth_flow"));
  if (!flow.ok) return;
  showView("view-waiting");
  startSigninPoll();
}

// At most one poll runs: starting one stops an earlier one.
function startSigninPoll() {
  stopSigninPoll();
  const timer = setInterval(() => background(signinPollTick, timer), SIGNIN_POLL_INTERVAL);
  signinPollTimer = timer;
}

function stopSigninPoll() {
  if (signinPollTimer === null) return;
  clearInterval(signinPollTimer);
  signinPollTimer = null;
}

// An answer is used only while the poll that asked still runs (not after cancel or a newer Sign In).
async function signinPollTick(timer) {
  const read = await settle(() => invoke("get_session"));
  if (signinPollTimer !== timer || !read.ok) return;
  const session = read.value;
  if (session === null || typeof session !== "object") return;
  signedIn = true;
  showConnectedView(session.display_name ?? null);
}

function leaveSignin() {
  stopSigninPoll();
  showView("view-connected");
}

async function signOut() {
  if (signingOut) return;
  signingOut = true;
  try {
    const result = await settle(() => invoke("signout"));
    if (result.ok) await signedOut();
  } finally {
    signingOut = false;
  }
}

// The service no longer accepts the stored sign-in: sign out exactly as the button does.
function signInExpired() {
  return signOut();
}

async function signedOut() {
  // An open edit holds the old code: Enter there would bring it back.
  if (editing) exitEdit();
  signedIn = false;
  sessionCode = null;
  stopSigninPoll();
  await disconnectRelay();
  showConnectedView(null);
}

function installSigninControls() {
  byId("signin-btn").addEventListener("click", () => background(startSignIn));
  byId("signup-btn").addEventListener("click", () => {
    invoke("open_browser", { url: ACCOUNT_BASE + "/login/signup.php" }).catch(() => {});
  });
  byId("signin-later-btn").addEventListener("click", leaveSignin);
  byId("cancel-btn").addEventListener("click", leaveSignin);
  byId("signin-prompt").addEventListener("click", () => {
    showSettings(false);
    showView("view-signin");
  });
  byId("signout-btn").addEventListener("click", () => background(signOut));
}

// The page's built-in addresses, filled in by the build from its settings.
const API_BASE = "https://@API_HOST@";
const ACCOUNT_BASE = "https://@ACCOUNT_HOST@";
const LIVE_BASE = "https://@LIVE_HOST@";
const WEB_BASE = "https://@WEB_HOST@";
const STATIC_DATA_BASE = "@STATIC_DATA_URL@";
const BUILD_SITE_BASE = "@BUILD_SITE_URL@";

-- Tables the panel adds beside the plant schema (niz.sql). The panel creates what is missing at every
-- start, so a panel updated in the field gets them without a manual step. Each statement ends with ";"
-- at the end of its line; statements must be safe to repeat (CREATE TABLE IF NOT EXISTS; a column added
-- later as "ALTER TABLE `t` ADD COLUMN IF NOT EXISTS `c` …", one per statement, run only while it is missing).

-- Alarm states the operator has not finished with (unacknowledged, acknowledged while active,
-- shelved, out of service), one row per channel (main.autoinc) and condition (1-6 as the journal's
-- codes); state 1 unacknowledged, 2 acknowledged, 3 returned unacknowledged, 4 shelved, 5 out of service.
CREATE TABLE IF NOT EXISTS `alarm_state` (
  `autoinc`       INT NOT NULL,
  `cond`          TINYINT NOT NULL,
  `state`         TINYINT NOT NULL,
  `active`        TINYINT NOT NULL DEFAULT 0,
  `raised_at`     DATETIME NULL,
  `changed_at`    DATETIME NULL,
  `shelved_until` DATETIME NULL,
  `reason`        VARCHAR(255) NULL,
  `value`         DOUBLE NULL,
  `limit_text`    VARCHAR(64) NULL,
  PRIMARY KEY (`autoinc`, `cond`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- Added later (the panel adds a missing column at start): how long a shelving was asked for, in seconds,
-- and whether the latest rise is still unacknowledged (1), so a shelved or out-of-service alarm nobody has
-- seen is presented again when it comes back (older rows count as not seen).
ALTER TABLE `alarm_state` ADD COLUMN IF NOT EXISTS `shelved_s` INT NULL;
ALTER TABLE `alarm_state` ADD COLUMN IF NOT EXISTS `unseen` TINYINT NOT NULL DEFAULT 1;

-- Alarm settings per shown channel: priority 1 critical, 2 high, 3 medium, 4 low (empty: by condition),
-- on-delay in seconds before a condition raises, deadband of the limit alarms in the channel's units.
CREATE TABLE IF NOT EXISTS `alarm_channel` (
  `autoinc`  INT NOT NULL,
  `priority` TINYINT NULL,
  `on_delay` INT NOT NULL DEFAULT 0,
  `deadband` DOUBLE NOT NULL DEFAULT 0,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Trends: one row per archived channel (main.localarhiv = 1) and minute, the evaluated value.
CREATE TABLE IF NOT EXISTS localarchive (
  `id`    INT NOT NULL,
  `dt`    DATETIME NOT NULL,
  `value` DOUBLE NOT NULL,
  PRIMARY KEY (`id`, `dt`),
  KEY `localarchive_dt` (`dt`)
) ENGINE=InnoDB;
-- Trends: min–max of the minute rows per channel over 5 min (level 1), 30 min (2) and 3 h (3), so a long
-- range reads a few thousand rows instead of every minute.
CREATE TABLE IF NOT EXISTS localarchive_minmax (
  `level`    TINYINT NOT NULL,
  `id`       INT NOT NULL,
  `dt`       DATETIME NOT NULL,
  `vmin`     DOUBLE NOT NULL,
  `vmax`     DOUBLE NOT NULL,
  `first_dt` DATETIME NOT NULL,
  `last_dt`  DATETIME NOT NULL,
  PRIMARY KEY (`level`, `id`, `dt`),
  KEY `localarchive_minmax_dt` (`level`, `dt`)
) ENGINE=InnoDB;
-- Trends: the channels last chosen on the graphs screen, in their order.
CREATE TABLE IF NOT EXISTS trendchoice (
  `pos` INT NOT NULL PRIMARY KEY,
  `id`  INT NOT NULL
) ENGINE=InnoDB;
-- Readings waiting for the central server, oldest first; a row goes once the server confirmed it.
-- state 0: waiting, 1: set aside (the server refused its values or some of its columns; `refused` says
-- why, `reading` holds what did not go). `begun`: a send of it began, so the server may hold it already.
-- `queue_s`: the queue's own clock when it was kept (seconds; it never steps with the wall clock), for
-- the age bound.
CREATE TABLE IF NOT EXISTS `outbox` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `datesend` DATETIME NOT NULL,
  `reading` MEDIUMTEXT NOT NULL,
  `state` TINYINT NOT NULL DEFAULT 0,
  `refused` VARCHAR(500) NULL,
  `begun` TINYINT NOT NULL DEFAULT 1,
  `queue_s` BIGINT NULL,
  PRIMARY KEY (`id`),
  KEY `outbox_waiting` (`state`, `id`),
  KEY `outbox_time` (`datesend`),
  KEY `outbox_age` (`queue_s`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- A queue kept by an older panel: any of its readings may have gone out already, its age is its time.
ALTER TABLE `outbox` ADD COLUMN IF NOT EXISTS `begun` TINYINT NOT NULL DEFAULT 1;
ALTER TABLE `outbox` ADD COLUMN IF NOT EXISTS `queue_s` BIGINT NULL, ADD KEY IF NOT EXISTS `outbox_age` (`queue_s`);
UPDATE `outbox` SET `queue_s` = UNIX_TIMESTAMP(`datesend`) WHERE `queue_s` IS NULL;

-- Audit trail: who did what on the panel, when, and with what result. Codes are never stored in clear.
CREATE TABLE IF NOT EXISTS `audit` (
  `autoinc`   BIGINT NOT NULL AUTO_INCREMENT,
  `datetime`  DATETIME(3) NOT NULL,
  `level`     VARCHAR(16) NOT NULL,
  `action`    VARCHAR(64) NOT NULL,
  `object`    VARCHAR(255) NULL,
  `old_value` TEXT NULL,
  `new_value` TEXT NULL,
  `result`    VARCHAR(255) NULL,
  PRIMARY KEY (`autoinc`),
  KEY `audit_datetime` (`datetime`),
  KEY `audit_action_datetime` (`action`, `datetime`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- Added later: who acted, by name ("Иванов") or by the shared code used ("общий код оператора"); NULL: nobody.
ALTER TABLE `audit` ADD COLUMN IF NOT EXISTS `actor` VARCHAR(64) NULL;

-- Wrong access codes and PINs and the keypad's lockout, kept over a restart, one row per level: id 1 the
-- administrator's (before the levels locked apart, the one shared lock), id 2 the operator's; times in ms since 1970.
CREATE TABLE IF NOT EXISTS `access_lockout` (
  `id`           INT NOT NULL,
  `failures`     VARCHAR(255) NOT NULL DEFAULT '',
  `locked_until` BIGINT NOT NULL DEFAULT 0,
  `lock_s`       INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Personal accounts: a name, a role (operator or administrator) and the Argon2id hash of a PIN, never the PIN.
-- A disabled account keeps its row (the trail names it) and cannot log in.
CREATE TABLE IF NOT EXISTS `account` (
  `id`       INT NOT NULL AUTO_INCREMENT,
  `name`     VARCHAR(64) NOT NULL,
  `role`     VARCHAR(16) NOT NULL,
  `pin_hash` VARCHAR(255) NOT NULL,
  `created`  DATETIME NOT NULL,
  `disabled` DATETIME NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `account_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- Whether the two codes of table `object` still open the panel (one row, id 1; no row: they do).
CREATE TABLE IF NOT EXISTS `account_policy` (
  `id`           INT NOT NULL,
  `shared_codes` TINYINT NOT NULL DEFAULT 1,
  `changed`      DATETIME NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Places of the scheme elements copied before a rebuild or an erase rewrites them; one copy = one `copy` number.
CREATE TABLE IF NOT EXISTS `layout_backup` (
  `autoinc`     INT NOT NULL AUTO_INCREMENT,
  `copy`        INT NOT NULL,
  `taken`       DATETIME NOT NULL,
  `reason`      VARCHAR(64) NULL,
  `row_autoinc` INT NOT NULL,
  `top`         INT NULL,
  `left`        INT NULL,
  `width`       INT NULL,
  `height`      INT NULL,
  `fontsize`    INT NULL,
  PRIMARY KEY (`autoinc`),
  KEY `layout_backup_copy` (`copy`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Reports made on schedule, each period once; state 0: to make, 1: made, waiting for the central server,
-- 2: on the server. `sending` = 1 once an upload began (the server may hold its files).
CREATE TABLE IF NOT EXISTS `report_queue` (
  `id`          BIGINT NOT NULL AUTO_INCREMENT,
  `kind`        VARCHAR(16) NOT NULL,
  `period_from` DATE NOT NULL,
  `period_to`   DATE NOT NULL,
  `state`       TINYINT NOT NULL DEFAULT 0,
  `file_base`   VARCHAR(255) NULL,
  `made_at`     DATETIME NULL,
  `sending`     TINYINT NOT NULL DEFAULT 0,
  `uploaded_at` DATETIME NULL,
  `attempts`    INT NOT NULL DEFAULT 0,
  `last_error`  VARCHAR(500) NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `report_queue_period` (`kind`, `period_from`, `period_to`),
  KEY `report_queue_state` (`state`, `period_to`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Tables the panel adds beside the plant schema (niz.sql). The panel creates what is missing at every
-- start, so a panel updated in the field gets them without a manual step. Each statement ends with ";"
-- at the end of its line; statements must be safe to repeat (CREATE TABLE IF NOT EXISTS).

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

-- Alarm settings per shown channel: priority 1 critical, 2 high, 3 medium, 4 low (empty: by condition),
-- on-delay in seconds before a condition raises, deadband of the limit alarms in the channel's units.
CREATE TABLE IF NOT EXISTS `alarm_channel` (
  `autoinc`  INT NOT NULL,
  `priority` TINYINT NULL,
  `on_delay` INT NOT NULL DEFAULT 0,
  `deadband` DOUBLE NOT NULL DEFAULT 0,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Readings waiting for the central server, oldest first; a row goes once the server confirmed it.
-- state 0: waiting, 1: set aside (the server refused its values; `refused` says why).
CREATE TABLE IF NOT EXISTS `outbox` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `datesend` DATETIME NOT NULL,
  `reading` MEDIUMTEXT NOT NULL,
  `state` TINYINT NOT NULL DEFAULT 0,
  `refused` VARCHAR(500) NULL,
  PRIMARY KEY (`id`),
  KEY `outbox_waiting` (`state`, `id`),
  KEY `outbox_time` (`datesend`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

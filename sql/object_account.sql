-- One account per object on the exchange server, with rights on that object's own tables only: its
-- readings table (named after the object), its master table (the name with "_m") and the row it adds
-- to the shared table `settings`. Run by the server's administrator in the database the panels use,
-- with OBJECT (the object's name, as in the panel's table `object`), ACCOUNT and PASSWORD replaced:
--   sed -e 's/OBJECT/CTP5/g' -e 's/ACCOUNT/ctp5/g' -e 's/PASSWORD/a-long-secret/g' object_account.sql | mariadb general
-- The panel of that object then logs in with ServerDbUser=ACCOUNT and ServerDbPassword=PASSWORD.
CREATE USER 'ACCOUNT'@'%' IDENTIFIED BY 'PASSWORD';
GRANT SELECT, INSERT, CREATE, ALTER ON `OBJECT` TO 'ACCOUNT'@'%';
GRANT SELECT, INSERT, UPDATE, CREATE ON `OBJECT_m` TO 'ACCOUNT'@'%';
GRANT SELECT, INSERT (`obj`) ON `settings` TO 'ACCOUNT'@'%';
